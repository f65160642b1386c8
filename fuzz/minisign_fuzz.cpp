// libFuzzer target for the minisign readers: public key and signature files (verify_minisign)
// and secret key files (read_minisign_secret_key). The first byte picks a mode; the rest is
// parts separated by NUL bytes:
//   0: key base64, signature base64, data      verified as given
//   1: key file, signature file, data          base64-encoded first, so the file readers run
//   2: trusted comment, untrusted comment, data, then two bytes of a position to flip
//                                              signed with the test key, then verified
//   3: secret key file, password (absent when there is no second part), data
// Laws: a verified signature vouches for exactly the trusted comment line of its file; a
// signature made with a key verifies with that key's public key file and returns the comment
// (line breaks made spaces); any changed byte after the untrusted comment line makes it fail;
// a secret key that reads has a 16-digit upper-case key id and signs what its public key file
// verifies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/base64.h"
#include "core/base/utf8.h"
#include "core/updater/minisign.h"
#include "core/updater/minisign_sign.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace updater = lumenote::updater;
namespace base64 = lumenote::base64;
using lumenote::fuzz::check;

// The public test key of tests/data/keys (unencrypted); never a release key.
constexpr std::string_view kTestSecretKey =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAEPK9l7wKYzu2ZB8RdfYpQDylcZmqF8AX"
    "pYJZ43KAypFsGpbbp8cFsClv1bLVrPFzF6gLICTe30G261sc2aakhCGJABCSGv87AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAA=\n";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string single_line(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// The trusted comment as the file holds it: the third line after its prefix, "\r" dropped.
std::optional<std::string> trusted_line(std::string_view file) {
  const auto lines = lumenote::fuzz::split(file, '\n');
  if (lines.size() < 3) return std::nullopt;
  std::string_view line = lines[2];
  if (line.ends_with('\r')) line.remove_suffix(1);
  constexpr std::string_view kPrefix = "trusted comment: ";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  return std::string(line.substr(kPrefix.size()));
}

void sign_and_verify(const updater::SecretKey& key, std::string_view trusted, std::string_view untrusted,
                     std::string_view data, bool prehashed, std::size_t flip_at) {
  const std::string signature = updater::sign_minisign(key, bytes_of(data), prehashed, trusted, untrusted);
  const std::string public_file = key.public_key_file();
  const auto verified = updater::verify_minisign(base64::encode(public_file), base64::encode(signature), bytes_of(data));
  if (!lumenote::utf8::is_valid(signature)) {
    check(!verified, "a signature file that is not text is refused", signature);
    return;
  }
  check(static_cast<bool>(verified), "a signature verifies with its key's public key file",
        signature + " | " + (verified ? "" : verified.error()));
  check(*verified == single_line(trusted), "verifying returns the trusted comment", *verified);

  const std::size_t first_break = signature.find('\n');
  check(first_break != std::string::npos, "a signature file has lines", signature);
  std::string changed = signature;
  const std::size_t at = first_break + flip_at % (changed.size() - first_break);
  changed[at] = static_cast<char>(changed[at] ^ 0x01);
  const auto forged = updater::verify_minisign(base64::encode(public_file), base64::encode(changed), bytes_of(data));
  check(!forged, "a signature file changed after its untrusted comment fails", changed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 4;
  const auto parts = lumenote::fuzz::split(lumenote::fuzz::as_text(data + 1, size - 1), '\0', 4);
  const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };
  volatile std::size_t sink = 0;

  switch (mode) {
    case 0: {
      const auto verified = updater::verify_minisign(part(0), part(1), bytes_of(part(2)));
      sink = sink + lumenote::fuzz::touch(verified ? *verified : verified.error());
      if (!verified) check(!verified.error().empty(), "a refusal names its fault");
      break;
    }
    case 1: {
      const auto verified =
          updater::verify_minisign(base64::encode(part(0)), base64::encode(part(1)), bytes_of(part(2)));
      if (verified) {
        const auto line = trusted_line(part(1));
        check(line && *line == *verified, "a verified signature vouches for its own trusted comment line",
              *verified);
      } else {
        check(!verified.error().empty(), "a refusal names its fault");
      }
      break;
    }
    case 2: {
      const auto tail = part(3);
      std::size_t flip_at = 0;
      bool prehashed = false;
      if (!tail.empty()) prehashed = (static_cast<unsigned char>(tail[0]) & 1U) != 0;
      for (const char c : tail.substr(tail.empty() ? 0 : 1)) flip_at = flip_at * 256 + static_cast<unsigned char>(c);
      static const auto key = updater::read_minisign_secret_key(kTestSecretKey, std::nullopt);
      check(static_cast<bool>(key), "the test key reads");
      sign_and_verify(*key, part(0), part(1), part(2), prehashed, flip_at);
      break;
    }
    default: {
      const std::optional<std::string_view> password =
          parts.size() > 1 ? std::optional<std::string_view>(part(1)) : std::nullopt;
      const auto key = updater::read_minisign_secret_key(part(0), password);
      if (!key) {
        check(!key.error().empty(), "a refused secret key names its fault");
        break;
      }
      const std::string id = key->key_id_hex();
      check(id.size() == 16 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos,
            "a key id is 16 upper-case hex digits", id);
      sign_and_verify(*key, "fuzz", "fuzz", part(2), (data[0] & 4U) != 0, 0);
      break;
    }
  }
  return 0;
}
