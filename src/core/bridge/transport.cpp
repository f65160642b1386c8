#include "core/bridge/transport.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "core/base/base64.h"

namespace lumenote::bridge {

std::string generate_invocation_key() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without randomness there is no safe key; start-up turns this into a fatal failure.
      throw std::runtime_error("no random bytes for the invocation key");
    }
    filled += static_cast<std::size_t>(got);
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

bool keys_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::optional<BridgeRequest> read_bridge_request(std::string_view message,
                                                 std::string_view expected_key) {
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto key = parsed.find("key");
  if (key == parsed.end() || !key->is_string() || expected_key.empty() ||
      !keys_equal(key->get_ref<const std::string&>(), expected_key)) {
    return std::nullopt;
  }
  const auto command = parsed.find("cmd");
  if (command == parsed.end() || !command->is_string()) return std::nullopt;

  BridgeRequest request{command->get<std::string>(), nlohmann::json::object()};
  if (const auto bytes = parsed.find("bytes"); bytes != parsed.end()) {
    if (!bytes->is_string()) return std::nullopt;
    auto decoded = base64::decode(bytes->get_ref<const std::string&>());
    if (!decoded) return std::nullopt;
    request.arguments = std::move(decoded).value();
  } else if (const auto args = parsed.find("args"); args != parsed.end()) {
    request.arguments = std::move(*args);
  }
  return request;
}

}  // namespace lumenote::bridge
