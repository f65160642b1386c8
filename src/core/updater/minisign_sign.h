// Signs update archives with the release key, writing minisign signature files that the
// updater (verify_minisign) and the minisign tool both accept. Used by the release tool only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumenote::updater {

// An Ed25519 secret key with its minisign key id. The secret bytes are wiped when the key is
// destroyed or moved from, and the key cannot be copied, so exactly one copy lives in memory.
class SecretKey {
 public:
  static constexpr std::size_t kKeyIdSize = 8;
  static constexpr std::size_t kSecretSize = 64;  // seed followed by the public key
  static constexpr std::size_t kPublicSize = 32;

  SecretKey(std::span<const std::uint8_t, kKeyIdSize> key_id,
            std::span<const std::uint8_t, kSecretSize> secret);
  ~SecretKey();
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;

  [[nodiscard]] const std::array<std::uint8_t, kKeyIdSize>& key_id() const { return key_id_; }
  // The key id as minisign prints it: the 8 bytes read as a little-endian number, upper-case
  // hex ("3B630ABC97BDF210").
  [[nodiscard]] std::string key_id_hex() const;
  [[nodiscard]] std::array<std::uint8_t, kPublicSize> public_key() const;
  // The text of the matching public key file, as `minisign -G` writes it.
  [[nodiscard]] std::string public_key_file() const;
  [[nodiscard]] std::span<const std::uint8_t, kSecretSize> secret() const { return secret_; }

 private:
  std::array<std::uint8_t, kKeyIdSize> key_id_{};
  std::array<std::uint8_t, kSecretSize> secret_{};
};

// Reads the text of a minisign secret key file (comment line, base64 line). An encrypted key
// (scrypt) needs `password`; an unencrypted one ignores it. Checks, first failure wins:
//  - the file's shape, base64 and size: "This is not a minisign secret key file: ...";
//  - algorithms other than Ed25519, scrypt or none, BLAKE2b: "... is not supported ...";
//  - an encrypted key without a password: "The secret key is encrypted and no password was
//    given";
//  - a checksum that does not match: for an encrypted key "Wrong password for this secret key",
//    otherwise "The secret key file is damaged: its checksum does not match". minisign writes
//    an all-zero checksum for unencrypted keys, which is accepted;
//  - a secret key whose public half is not the one its seed makes: "The secret key file is
//    damaged: ...", which catches damage that an all-zero checksum cannot.
[[nodiscard]] Result<SecretKey> read_minisign_secret_key(std::string_view file_text,
                                                         std::optional<std::string_view> password);

// The text of the minisign signature file for `data`: the untrusted comment line, the signature
// line ("ED": of the BLAKE2b-512 hash of `data`, when `prehashed`; "Ed": of `data` itself), the
// trusted comment line and the global signature over the signature and the trusted comment.
// Line breaks in either comment would break the file, so each becomes a space first; the
// signature covers the comment as written. `data` is read in place, never copied.
[[nodiscard]] std::string sign_minisign(const SecretKey& key, std::span<const std::uint8_t> data,
                                        bool prehashed, std::string_view trusted_comment,
                                        std::string_view untrusted_comment);

}  // namespace lumenote::updater
