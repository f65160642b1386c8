#include "core/bridge/transport.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "core/base/base64.h"
#include "core/base/json_nesting.h"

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

std::optional<RelayMessage> split_relay_message(std::string_view text) noexcept {
  std::string_view parts[3];
  for (auto& part : parts) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    part = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  return RelayMessage{parts[0], parts[1], parts[2], text};
}

Result<BridgeRequest> read_bridge_request(std::string_view request_json) {
  if (json::nesting_depth(request_json, kMaxRequestDepth) > kMaxRequestDepth) {
    return fail(std::string(kTooDeepMessage));
  }
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(request_json);
  } catch (const nlohmann::json::parse_error& error) {
    // The page's JSON.stringify writes a lone surrogate as a "\ud83d" escape, which is valid
    // JavaScript text but names no Unicode character.
    if (std::string_view(error.what()).find("surrogate") != std::string_view::npos) {
      return fail(std::string(kLoneSurrogateMessage));
    }
    return fail("invalid request: the request is not JSON text");
  } catch (const nlohmann::json::out_of_range&) {
    // Well-formed text such as 1e999 names a number no double can hold; the parser reports
    // that as out_of_range, not as a parse error.
    return fail("invalid request: a number is too large to read");
  } catch (const nlohmann::json::exception&) {
    // Anything else the reader refuses must still settle the call, never escape the bridge.
    return fail("invalid request: the request is not JSON text");
  }
  if (!parsed.is_object()) return fail("invalid request: the request is not a JSON object");
  const auto command = parsed.find("cmd");
  if (command == parsed.end() || !command->is_string()) {
    return fail("invalid request: the request names no command");
  }

  BridgeRequest request{command->get<std::string>(), nlohmann::json::object()};
  if (const auto bytes = parsed.find("bytes"); bytes != parsed.end()) {
    const auto not_base64 = "invalid request: the byte payload of command " + request.command +
                            " is not base64 text";
    if (!bytes->is_string()) return fail(not_base64);
    auto decoded = base64::decode(bytes->get_ref<const std::string&>());
    if (!decoded) return fail(not_base64);
    request.arguments = std::move(decoded).value();
  } else if (const auto args = parsed.find("args"); args != parsed.end()) {
    request.arguments = std::move(*args);
  }
  return request;
}

}  // namespace lumenote::bridge
