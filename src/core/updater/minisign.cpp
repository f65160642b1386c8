#include "core/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "core/base/base64.h"
#include "core/base/shared_library.h"
#include "core/base/utf8.h"

namespace lumenote::updater {
namespace {

// libsodium's calls that verification needs, opened when the first update is verified
// (core/base/shared_library.h): the window's start does not load it.
struct SodiumCalls {
  decltype(&::sodium_init) init;
  decltype(&::crypto_sign_verify_detached) verify_detached;
  decltype(&::crypto_generichash) generichash;
};

const SodiumCalls* sodium() {
  return bind_once<SodiumCalls>([](SodiumCalls& c) {
    static SharedLibrary library("libsodium.so.23");
    return library.bind(c.init, "sodium_init") &&
           library.bind(c.verify_detached, "crypto_sign_verify_detached") &&
           library.bind(c.generichash, "crypto_generichash");
  });
}

constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;
constexpr std::size_t kHashSize = crypto_generichash_BYTES_MAX;
constexpr std::size_t kKeyLineSize = kAlgorithmSize + kKeyIdSize + kPublicKeySize;
constexpr std::size_t kSignatureLineSize = kAlgorithmSize + kKeyIdSize + kSignatureSize;
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

static_assert(kPublicKeySize == 32 && kSignatureSize == 64 && kHashSize == 64);
static_assert(kKeyLineSize == 42 && kSignatureLineSize == 74);

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
constexpr std::string_view kVerificationFailed = "The signature verification failed";

bool is_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

std::string byte_at(std::string_view what, std::string_view text, std::size_t offset) {
  return std::string(what) + " " + std::to_string(static_cast<unsigned char>(text[offset])) +
         ", offset " + std::to_string(offset) + ".";
}

// The text a setting carries: the base64 must decode, and what it decodes to must be text.
Result<std::string> decode_setting(std::string_view base64) {
  auto bytes = decode_base64_strict(base64);
  if (!bytes) return fail(std::move(bytes).error());
  const std::string text(bytes->begin(), bytes->end());
  if (!utf8::is_valid(text)) {
    return fail("The signature " + std::string(base64) +
                " could not be decoded, please check if it is a valid base64 string. The "
                "signature must be a string holding the contents of the signature file (.sig) "
                "made by the release tooling, not its path or its address.");
  }
  return text;
}

// Exactly N lines split at "\n", a "\r" before a "\n" dropped, and at most one line break after
// the last line: the files the signing tool writes, also after a round trip through Windows.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> split_lines(std::string_view text) {
  std::array<std::string_view, N> lines;
  std::size_t pos = 0;
  for (auto& line : lines) {
    if (pos > text.size()) return std::nullopt;
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size() + 1;
    } else {
      line = text.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = end + 1;
    }
  }
  if (pos < text.size()) return std::nullopt;
  return lines;
}

// A base64 line of the file that must hold exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = decode_base64_strict(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

using PublicKey = MinisignPublicKey;
static_assert(sizeof(PublicKey::key_id) == kKeyIdSize && sizeof(PublicKey::key) == kPublicKeySize);

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, kKeyIdSize> key_id{};
  std::array<std::uint8_t, kSignatureSize> signature{};
  std::string_view trusted_comment;  // after its prefix; points into the decoded text
  std::array<std::uint8_t, kSignatureSize> global_signature{};
};

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from,
               std::size_t offset) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, to.begin());
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const auto lines = split_lines<2>(text);
  if (!lines) return fail(std::string(kInvalidEncoding));
  const auto bytes = decode_line((*lines)[1], kKeyLineSize);
  if (!bytes) return fail(std::string(kInvalidEncoding));
  // Keys carry no hashing mode, so "ED" names the same Ed25519 key as "Ed".
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
    return fail(std::string(kUnsupportedAlgorithm));
  }
  PublicKey key;
  copy_into(key.key_id, *bytes, kAlgorithmSize);
  copy_into(key.key, *bytes, kAlgorithmSize + kKeyIdSize);
  return key;
}

// The whole file is read before its algorithm is looked at: a damaged file is reported as
// damaged even when its algorithm bytes are damaged too.
Result<Signature> parse_signature(std::string_view text) {
  const auto lines = split_lines<4>(text);
  if (!lines) return fail(std::string(kInvalidEncoding));
  const auto bytes = decode_line((*lines)[1], kSignatureLineSize);
  if (!bytes) return fail(std::string(kInvalidEncoding));
  const std::string_view comment_line = (*lines)[2];
  if (!comment_line.starts_with(kTrustedCommentPrefix)) return fail(std::string(kInvalidEncoding));
  const auto global = decode_line((*lines)[3], kSignatureSize);
  if (!global) return fail(std::string(kInvalidEncoding));

  Signature signature;
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
    return fail(std::string(kUnsupportedAlgorithm));
  }
  signature.prehashed = (*bytes)[1] == 'D';
  copy_into(signature.key_id, *bytes, kAlgorithmSize);
  copy_into(signature.signature, *bytes, kAlgorithmSize + kKeyIdSize);
  signature.trusted_comment = comment_line.substr(kTrustedCommentPrefix.size());
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

bool verify_ed25519(const std::array<std::uint8_t, kSignatureSize>& signature,
                    std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, kPublicKeySize>& key) {
  // An empty span may carry a null pointer, which the C interface does not promise to accept.
  static constexpr std::uint8_t kNothing = 0;
  const std::uint8_t* bytes = message.empty() ? &kNothing : message.data();
  return sodium()->verify_detached(signature.data(), bytes,
                                     static_cast<unsigned long long>(message.size()),
                                     key.data()) == 0;
}

}  // namespace

// The order of the checks decides which fault is named; the decoding is the shared decoder's.
Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  const std::size_t length = text.size();
  // Foreign bytes first: a line break after the padding is the fault to name, not the padding.
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] != '=' && !is_symbol(text[i])) return fail(byte_at("Invalid symbol", text, i));
  }
  std::size_t data_end = length;
  while (data_end > 0 && text[data_end - 1] == '=') --data_end;
  if (const std::size_t misplaced = text.substr(0, data_end).find('=');
      misplaced != std::string_view::npos) {
    return fail(byte_at("Invalid symbol", text, misplaced));
  }
  if (length % 4 != 0) return fail("Invalid input length: " + std::to_string(length));
  if (length - data_end > 2) return fail("Invalid padding");
  // What is left to find: unused bits set in the last symbol.
  auto bytes = base64::decode(text);
  if (!bytes) {
    const auto& error = bytes.error();
    if (error.kind == base64::DecodeError::Kind::invalid_last_symbol) {
      return fail(byte_at("Invalid last symbol", text, error.offset));
    }
    return fail("Invalid padding");
  }
  return std::move(*bytes);
}

Result<MinisignPublicKey> read_minisign_public_key(std::string_view public_key_base64) {
  const auto key_text = decode_setting(public_key_base64);
  if (!key_text) return fail(key_text.error());
  return parse_public_key(*key_text);
}

Result<std::string> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                    std::span<const std::uint8_t> data) {
  const auto key = read_minisign_public_key(public_key_base64);
  if (!key) return fail(key.error());
  const auto signature_text = decode_setting(signature_base64);
  if (!signature_text) return fail(signature_text.error());
  const auto signature = parse_signature(*signature_text);
  if (!signature) return fail(signature.error());
  if (signature->key_id != key->key_id) return fail(std::string(kDifferentKey));

  // Idempotent and thread-safe; verification itself needs no randomness, but the library asks
  // to be initialised before any call.
  // Without the library nothing can be verified, so nothing verifies.
  if (sodium() == nullptr || sodium()->init() < 0) return fail(std::string(kVerificationFailed));

  std::span<const std::uint8_t> signed_message = data;
  std::array<std::uint8_t, kHashSize> digest{};
  if (signature->prehashed) {
    static constexpr std::uint8_t kNothing = 0;
    sodium()->generichash(digest.data(), digest.size(), data.empty() ? &kNothing : data.data(),
                       static_cast<unsigned long long>(data.size()), nullptr, 0);
    signed_message = digest;
  }
  if (!verify_ed25519(signature->signature, signed_message, key->key)) {
    return fail(std::string(kVerificationFailed));
  }

  // The global signature covers the signature and the trusted comment together, so neither can
  // be swapped for one taken from another release.
  std::vector<std::uint8_t> global_message(signature->signature.begin(),
                                           signature->signature.end());
  global_message.insert(global_message.end(), signature->trusted_comment.begin(),
                        signature->trusted_comment.end());
  if (!verify_ed25519(signature->global_signature, global_message, key->key)) {
    return fail(std::string(kVerificationFailed));
  }
  return std::string(signature->trusted_comment);
}

}  // namespace lumenote::updater
