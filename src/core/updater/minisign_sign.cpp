/*
 * Turns the text of a minisign secret key file into a SecretKey, and signs data with such a key.
 * Reading takes out the base64 line, checks the header at fixed offsets, removes the password
 * encryption in place if there is one, and builds the key only after its checksum and its public
 * half have been tested. Signing makes two Ed25519 signatures, the second over the first plus the
 * trusted comment, and lays them out as four text lines. Buffers holding secret bytes are wiped on
 * the way out, so a new secret buffer needs its own wipe.
 */
#include "core/updater/minisign_sign.h"

#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/base/base64.h"
#include "core/updater/minisign.h"

namespace lumenote::updater {
namespace {

// The secret key file's bytes, in order.
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kSaltSize = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
constexpr std::size_t kLimitSize = 8;
constexpr std::size_t kChecksumSize = crypto_generichash_BYTES;
// Each offset is the previous one plus the size of the field between: the salt starts at 6, the
// two limits at 38 and 46, the sealed part at 54, and 54 + 104 gives the 158 bytes of the file.
// Reordering these lines changes the format that is read.
constexpr std::size_t kSignatureAlgorithmAt = 0;
constexpr std::size_t kKdfAlgorithmAt = kSignatureAlgorithmAt + kAlgorithmSize;
constexpr std::size_t kChecksumAlgorithmAt = kKdfAlgorithmAt + kAlgorithmSize;
constexpr std::size_t kSaltAt = kChecksumAlgorithmAt + kAlgorithmSize;
constexpr std::size_t kOpsLimitAt = kSaltAt + kSaltSize;
constexpr std::size_t kMemLimitAt = kOpsLimitAt + kLimitSize;
constexpr std::size_t kSealedAt = kMemLimitAt + kLimitSize;
// The part that a password encrypts: key id, secret key, checksum.
constexpr std::size_t kSealedSize = SecretKey::kKeyIdSize + SecretKey::kSecretSize + kChecksumSize;
constexpr std::size_t kFileBytes = kSealedAt + kSealedSize;

// The file format fixes these sizes while the constants come from libsodium, so a mismatch stops
// the build instead of shifting the offsets.
static_assert(kSaltSize == 32 && kChecksumSize == 32);
static_assert(kSealedSize == 104 && kFileBytes == 158);
static_assert(SecretKey::kSecretSize == crypto_sign_SECRETKEYBYTES &&
              SecretKey::kPublicSize == crypto_sign_PUBLICKEYBYTES);

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kNotAKeyFile = "This is not a minisign secret key file: ";
constexpr std::string_view kDamaged = "The secret key file is damaged: ";

// Wipes a buffer that held secret bytes when the scope ends, whichever way it ends.
class WipeOnExit {
 public:
  // Only a view is kept, so the buffer must be declared before its guard and must not be resized
  // afterwards. Locals are destroyed in reverse order, which makes the wipe run while the buffer
  // still exists.
  explicit WipeOnExit(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
  ~WipeOnExit() { sodium_memzero(bytes_.data(), bytes_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::span<std::uint8_t> bytes_;
};

// Starts at the last byte and shifts towards the first, so the result does not depend on the
// machine's byte order: the bytes 01 02 followed by six zeros give 0x0201, or 513. The span must
// hold at least 8 bytes.
std::uint64_t read_le64(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = kLimitSize; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// Reads two bytes without a bounds check, so the caller tests the size of the buffer first.
bool is_algorithm(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view name) {
  return bytes[at] == static_cast<std::uint8_t>(name[0]) &&
         bytes[at + 1] == static_cast<std::uint8_t>(name[1]);
}

// The base64 line of the file: one comment line before it, at most a line break after it.
Result<std::string_view> key_line(std::string_view text) {
  // The result points into `text`, which must outlive it. A missing first line break has to be
  // refused here, because npos + 1 would wrap to 0 and take the comment itself as the key line.
  const std::size_t first_break = text.find('\n');
  if (first_break == std::string_view::npos || !text.starts_with(kUntrustedPrefix)) {
    return fail(std::string(kNotAKeyFile) + "it must start with an \"untrusted comment: \" line");
  }
  std::string_view line = text.substr(first_break + 1);
  // The "\n" goes before the "\r", so "AAAA\r\n" becomes "AAAA". Just one break is removed: a
  // blank line at the end leaves a "\n" behind and is refused below.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.find('\n') != std::string_view::npos) {
    return fail(std::string(kNotAKeyFile) + "it has more than two lines");
  }
  return line;
}

// BLAKE2b-256 of the signature algorithm, key id and secret key: what the file's checksum holds.
std::array<std::uint8_t, kChecksumSize> checksum_of(std::span<const std::uint8_t> key_id,
                                                    std::span<const std::uint8_t> secret) {
  // Hashing in pieces avoids joining the secret with the other fields in one more buffer that
  // would need wiping.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kChecksumSize);
  // A constant is enough, since the reader has already refused a file with other signature
  // algorithm bytes.
  static constexpr std::uint8_t kAlgorithm[] = {'E', 'd'};
  crypto_generichash_update(&state, kAlgorithm, sizeof kAlgorithm);
  crypto_generichash_update(&state, key_id.data(), key_id.size());
  crypto_generichash_update(&state, secret.data(), secret.size());
  std::array<std::uint8_t, kChecksumSize> checksum{};
  crypto_generichash_final(&state, checksum.data(), checksum.size());
  // The state has absorbed the secret key, so it is cleared like the key itself.
  sodium_memzero(&state, sizeof state);
  return checksum;
}

// The secret key is its seed followed by its public key; a key whose halves disagree would
// make signatures that nobody can verify.
bool halves_agree(std::span<const std::uint8_t, SecretKey::kSecretSize> secret) {
  std::array<std::uint8_t, SecretKey::kPublicSize> derived_public{};
  std::array<std::uint8_t, SecretKey::kSecretSize> derived_secret{};
  const WipeOnExit wipe(derived_secret);
  // Reads only the first 32 bytes of `secret`, the seed, and derives the whole pair again from
  // them.
  crypto_sign_seed_keypair(derived_public.data(), derived_secret.data(), secret.data());
  return sodium_memcmp(derived_public.data(), secret.data() + crypto_sign_SEEDBYTES,
                       derived_public.size()) == 0;
}

// Replaces byte for byte, so the length stays the same and "a\r\nb" becomes "a", two spaces, "b".
std::string single_line(std::string_view comment) {
  std::string text(comment);
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

}  // namespace

SecretKey::SecretKey(std::span<const std::uint8_t, kKeyIdSize> key_id,
                     std::span<const std::uint8_t, kSecretSize> secret) {
  // The bytes are copied, so wiping the source buffers stays with the caller.
  std::copy(key_id.begin(), key_id.end(), key_id_.begin());
  std::copy(secret.begin(), secret.end(), secret_.begin());
}

SecretKey::~SecretKey() { sodium_memzero(secret_.data(), secret_.size()); }

// Moving an array copies its bytes, so the source has to be cleared explicitly. Its key id is not
// secret and stays.
SecretKey::SecretKey(SecretKey&& other) noexcept : key_id_(other.key_id_), secret_(other.secret_) {
  sodium_memzero(other.secret_.data(), other.secret_.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  // Without this test, moving a key onto itself would wipe the only copy.
  if (this != &other) {
    key_id_ = other.key_id_;
    secret_ = other.secret_;
    sodium_memzero(other.secret_.data(), other.secret_.size());
  }
  return *this;
}

std::string SecretKey::key_id_hex() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // The last byte comes first, high half before low: the stored bytes 10 F2 BD 97 BC 0A 63 3B
  // print as "3B630ABC97BDF210".
  for (std::size_t i = kKeyIdSize; i > 0; --i) {
    text += kDigits[key_id_[i - 1] >> 4];
    text += kDigits[key_id_[i - 1] & 0x0F];
  }
  return text;
}

std::array<std::uint8_t, SecretKey::kPublicSize> SecretKey::public_key() const {
  std::array<std::uint8_t, kPublicSize> key{};
  std::copy_n(secret_.begin() + crypto_sign_SEEDBYTES, kPublicSize, key.begin());
  return key;
}

std::string SecretKey::public_key_file() const {
  // The line is 2 + 8 + 32 = 42 bytes, the size that parse_public_key demands.
  std::vector<std::uint8_t> line = {'E', 'd'};
  line.insert(line.end(), key_id_.begin(), key_id_.end());
  const auto key = public_key();
  line.insert(line.end(), key.begin(), key.end());
  return std::string(kUntrustedPrefix) + "minisign public key " + key_id_hex() + "\n" +
         base64::encode(line) + "\n";
}

Result<SecretKey> read_minisign_secret_key(std::string_view file_text,
                                           std::optional<std::string_view> password) {
  const auto line = key_line(file_text);
  if (!line) return fail(line.error());
  auto decoded = decode_base64_strict(*line);
  if (!decoded)
    return fail(std::string(kNotAKeyFile) + "its key line is not base64: " + decoded.error());
  std::vector<std::uint8_t>& bytes = *decoded;
  const WipeOnExit wipe_file(bytes);  // an unencrypted key holds the secret in the clear
  // Must come before the reads below, which use fixed offsets into these bytes.
  if (bytes.size() != kFileBytes) {
    return fail(std::string(kNotAKeyFile) + "its key line holds " + std::to_string(bytes.size()) +
                " bytes instead of " + std::to_string(kFileBytes));
  }
  if (!is_algorithm(bytes, kSignatureAlgorithmAt, "Ed")) {
    return fail("The secret key's signature algorithm is not supported (only Ed25519 is)");
  }
  const bool encrypted = is_algorithm(bytes, kKdfAlgorithmAt, "Sc");
  if (!encrypted && !(bytes[kKdfAlgorithmAt] == 0 && bytes[kKdfAlgorithmAt + 1] == 0)) {
    return fail("The secret key's password algorithm is not supported (only scrypt or none is)");
  }
  if (!is_algorithm(bytes, kChecksumAlgorithmAt, "B2")) {
    return fail("The secret key's checksum algorithm is not supported (only BLAKE2b is)");
  }
  if (sodium_init() < 0) return fail("The cryptography library could not be initialised");

  // A view into `bytes`, not a copy: decryption happens in place, and wipe_file clears the
  // decrypted key too.
  const std::span<std::uint8_t, kSealedSize> sealed(bytes.data() + kSealedAt, kSealedSize);
  if (encrypted) {
    if (!password) return fail("The secret key is encrypted and no password was given");
    const std::uint64_t ops_limit = read_le64(std::span(bytes).subspan(kOpsLimitAt, kLimitSize));
    const std::uint64_t mem_limit = read_le64(std::span(bytes).subspan(kMemLimitAt, kLimitSize));
    // Where size_t has 32 bits, the cast below would silently cut a larger limit and derive a
    // different stream.
    if (mem_limit > std::numeric_limits<std::size_t>::max()) {
      return fail(std::string(kDamaged) + "its scrypt memory limit is out of range");
    }
    std::array<std::uint8_t, kSealedSize> stream{};
    const WipeOnExit wipe_stream(stream);
    // The password's bytes go in as they are, as minisign reads them, without a line break.
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password->data(),
                                           password->size(), bytes.data() + kSaltAt,
                                           static_cast<unsigned long long>(ops_limit),
                                           static_cast<std::size_t>(mem_limit)) != 0) {
      return fail(
          "The key could not be derived from the password (the scrypt limits in the "
          "key file need more memory than is available)");
    }
    // The sealed part was XORed with a scrypt output of the same length, so the same XOR restores
    // it. A wrong password raises no error here; it leaves noise that the checksum test catches.
    for (std::size_t i = 0; i < kSealedSize; ++i) sealed[i] ^= stream[i];
  }

  const auto key_id = sealed.subspan<0, SecretKey::kKeyIdSize>();
  const auto secret = sealed.subspan<SecretKey::kKeyIdSize, SecretKey::kSecretSize>();
  const auto stored = sealed.subspan<SecretKey::kKeyIdSize + SecretKey::kSecretSize>();
  auto expected = checksum_of(key_id, secret);
  const WipeOnExit wipe_expected(expected);
  const bool checksum_matches = sodium_memcmp(expected.data(), stored.data(), kChecksumSize) == 0;
  // A damaged encrypted file ends here as well, since it cannot be told from a wrong password. An
  // all-zero checksum gets no exception in this case.
  if (encrypted && !checksum_matches) return fail("Wrong password for this secret key");
  // sodium_is_zero returns 0 when at least one byte is set, so a mismatch counts only if a
  // checksum was really stored.
  if (!encrypted && !checksum_matches && sodium_is_zero(stored.data(), kChecksumSize) == 0) {
    return fail(std::string(kDamaged) + "its checksum does not match");
  }
  if (!halves_agree(secret)) {
    return fail(std::string(kDamaged) + "its public half is not the one its seed makes");
  }
  // The key takes its own copy before the guards above run and clear the buffers.
  return SecretKey(key_id, secret);
}

std::string sign_minisign(const SecretKey& key, std::span<const std::uint8_t> data, bool prehashed,
                          std::string_view trusted_comment, std::string_view untrusted_comment) {
  // Signing itself needs no randomness, but the library asks to be initialised before any call;
  // it cannot fail once a key has been read.
  if (sodium_init() < 0) return {};
  // An empty span may carry a null pointer, which the C interface does not promise to accept.
  static constexpr std::uint8_t kNothing = 0;
  // The length stays 0; only the pointer is replaced.
  std::span<const std::uint8_t> message = data.empty() ? std::span(&kNothing, 0) : data;
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), message.data(),
                       static_cast<unsigned long long>(message.size()), nullptr, 0);
    // From here the 64-byte hash is what gets signed, and the "D" written below tells the verifier
    // to hash the data first.
    message = digest;
  }
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(),
                       static_cast<unsigned long long>(message.size()), key.secret().data());

  std::vector<std::uint8_t> signature_line = {'E',
                                              static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
  // verify_minisign compares this id with the public key's before it checks a signature. The
  // finished line has 2 + 8 + 64 = 74 bytes.
  signature_line.insert(signature_line.end(), key.key_id().begin(), key.key_id().end());
  signature_line.insert(signature_line.end(), signature.begin(), signature.end());

  // The global signature binds the trusted comment to this signature, so neither can be moved
  // to another file.
  const std::string trusted = single_line(trusted_comment);
  // The prefix "trusted comment: " is not signed: for the comment "v1" the message is 64 + 2 = 66
  // bytes. verify_minisign rebuilds the same bytes, so both sides must change together.
  std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
  global_message.insert(global_message.end(), trusted.begin(), trusted.end());
  std::array<std::uint8_t, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(),
                       static_cast<unsigned long long>(global_message.size()), key.secret().data());

  // Writes the very string that was signed. With its "\r" already turned into a space, a comment
  // ending in one is not shortened when the verifier splits the lines.
  return std::string(kUntrustedPrefix) + single_line(untrusted_comment) + "\n" +
         base64::encode(signature_line) + "\n" + std::string(kTrustedPrefix) + trusted + "\n" +
         base64::encode(global) + "\n";
}

}  // namespace lumenote::updater
