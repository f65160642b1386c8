// Checks that a downloaded update archive was signed by the holder of the release key before
// anything in it is unpacked or run: minisign Ed25519 signatures, legacy and prehashed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumenote::updater {

// Standard base64 (the RFC 4648 alphabet, "=" padding) and nothing else, so that a setting
// pasted with a stray line break or cut short is refused rather than silently repaired.
// Checks, first failure wins:
//  - a byte that is neither in the alphabet nor "=", else a "=" with data after it:
//    "Invalid symbol {byte in decimal}, offset {0-based offset}." (the first such byte);
//  - a length that is not a multiple of 4, unpadded input included:
//    "Invalid input length: {length}";
//  - more than two "=" at the end: "Invalid padding";
//  - a last symbol whose bits beyond the data are not zero (a text that does not round-trip):
//    "Invalid last symbol {byte in decimal}, offset {0-based offset}.".
// The empty text is valid and decodes to no bytes.
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// A minisign public key: its 8-byte key identifier and its 32-byte Ed25519 key.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key of a public-key setting (base64 of the key file), with verify_minisign's messages
// for a setting that does not read.
[[nodiscard]] Result<MinisignPublicKey> read_minisign_public_key(std::string_view public_key_base64);

// Whether `signature_base64` is a valid signature of `data` by `public_key_base64`. Both are
// base64 of the UTF-8 text of a minisign file: the public key file (comment line, key line)
// and the signature file (comment line, signature line, "trusted comment: " line, global
// signature line). The signature covers the data itself ("Ed") or its BLAKE2b-512 hash ("ED");
// the global signature binds the trusted comment to it, so an edited comment fails too.
// Errors, in the order they are checked:
//  - either base64 text is refused by decode_base64_strict: its message;
//  - either decodes to bytes that are not UTF-8: "The signature {text} could not be decoded,
//    please check if it is a valid base64 string. ..." ({text} as given, for the public key too);
//  - a file whose structure is wrong: "Invalid encoding in minisign data";
//  - an algorithm other than Ed25519: "This signature algorithm is not supported by this
//    implementation";
//  - key ids that differ: "The signature was created with a different key than the one
//    provided";
//  - a signature that does not verify: "The signature verification failed".
// `data` is read in place, never copied, so a large archive costs one pass over it.
// The value is the trusted comment (after its prefix), which the signature vouches for.
[[nodiscard]] Result<std::string> verify_minisign(std::string_view public_key_base64,
                                                  std::string_view signature_base64,
                                                  std::span<const std::uint8_t> data);

}  // namespace lumenote::updater
