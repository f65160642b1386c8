#include "core/base/base64.h"

#include <array>
#include <cstring>

// x86-64 processors with AVX2 encode 24 bytes per step; the check is made at run time, so the
// program still runs on processors without it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMENOTE_BASE64_AVX2 1
#include <immintrin.h>
#else
#define LUMENOTE_BASE64_AVX2 0
#endif

namespace lumenote::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecode = make_decode_table();

// The two symbols of every 12-bit value, so half of a 3-byte group is one lookup and one 2-byte
// store. 8 KiB: it stays in the first-level cache.
constexpr std::array<char, 2 * 4096> make_pair_table() {
  std::array<char, 2 * 4096> table{};
  for (std::size_t i = 0; i < 4096; ++i) {
    table[2 * i] = kAlphabet[i >> 6];
    table[2 * i + 1] = kAlphabet[i & 63];
  }
  return table;
}
constexpr auto kPairs = make_pair_table();

void put_pair(char* dst, std::uint64_t twelve_bits) noexcept {
  std::memcpy(dst, &kPairs[2 * twelve_bits], 2);
}

// The 8 bytes at `src`, the first in the top bits (compilers make this one load and a swap).
std::uint64_t load_big_endian(const std::uint8_t* src) noexcept {
  return std::uint64_t{src[0]} << 56 | std::uint64_t{src[1]} << 48 | std::uint64_t{src[2]} << 40 |
         std::uint64_t{src[3]} << 32 | std::uint64_t{src[4]} << 24 | std::uint64_t{src[5]} << 16 |
         std::uint64_t{src[6]} << 8 | std::uint64_t{src[7]};
}

// The top 6 bytes of `word` as 8 symbols.
void put_six_bytes(char* dst, std::uint64_t word) noexcept {
  put_pair(dst, word >> 52);
  put_pair(dst + 2, (word >> 40) & 0xFFF);
  put_pair(dst + 4, (word >> 28) & 0xFFF);
  put_pair(dst + 6, (word >> 16) & 0xFFF);
}

#if LUMENOTE_BASE64_AVX2
bool has_avx2() noexcept {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported;
}

// Encodes whole steps of 24 bytes into 32 symbols and returns how many bytes it encoded. Each
// 128-bit lane takes 12 bytes: a byte shuffle gives every 3-byte group b0 b1 b2 the 32-bit word
// [b1 b0 b2 b1], two 16-bit multiplies move its four 6-bit fields into one byte each, and a
// 16-entry table of offsets indexed by the field's range (A-Z, a-z, 0-9, +, /) makes them
// symbols. A step reads 16 bytes from offset 12, so it runs only while 28 remain.
__attribute__((target("avx2"))) std::size_t encode_avx2(const std::uint8_t* src, std::size_t n,
                                                        char* dst) noexcept {
  const std::size_t total = n;
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  for (; n >= 28; n -= 24, src += 24, dst += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12));
    const __m256i words =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
    // Fields 1 and 3 (bits 15-10 and 11-6 of the two halves) down to the low bits of their
    // bytes; fields 2 and 4 (bits 9-4 and 5-0) up into the bytes above.
    const __m256i odd = _mm256_mulhi_epu16(_mm256_and_si256(words, _mm256_set1_epi32(0x0FC0FC00)),
                                           _mm256_set1_epi32(0x04000040));
    const __m256i even = _mm256_mullo_epi16(_mm256_and_si256(words, _mm256_set1_epi32(0x003F03F0)),
                                            _mm256_set1_epi32(0x01000010));
    const __m256i fields = _mm256_or_si256(odd, even);
    // Range index: 0 for 26-51, 1-12 for 52-63, 13 for 0-25.
    const __m256i below_26 = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), fields);
    const __m256i range = _mm256_or_si256(_mm256_subs_epu8(fields, _mm256_set1_epi8(51)),
                                          _mm256_and_si256(below_26, _mm256_set1_epi8(13)));
    const __m256i symbols = _mm256_add_epi8(fields, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), symbols);
  }
  return total - n;
}
#endif

}  // namespace

void encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + encoded_size(bytes.size()));
  char* dst = out.data() + start;
  const std::uint8_t* src = bytes.data();
  std::size_t n = bytes.size();
#if LUMENOTE_BASE64_AVX2
  if (n >= 28 && has_avx2()) {
    const std::size_t done = encode_avx2(src, n, dst);
    src += done;
    n -= done;
    dst += done / 3 * 4;
  }
#endif
  // 12 bytes per step as two 8-byte loads of which 6 bytes each are used; a step may read 2
  // bytes past the 12 it encodes, so it runs only while 14 remain.
  for (; n >= 14; n -= 12, src += 12, dst += 16) {
    put_six_bytes(dst, load_big_endian(src));
    put_six_bytes(dst + 8, load_big_endian(src + 6));
  }
  for (; n >= 3; n -= 3, src += 3, dst += 4) {
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
    put_pair(dst, v >> 12);
    put_pair(dst + 2, v & 0xFFF);
  }
  if (n > 0) {
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (n == 2 ? std::uint32_t{src[1]} << 8 : 0U);
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  encode_append(bytes, out);
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
  using Kind = DecodeError::Kind;
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t padding = text.size() - symbols;

  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (kDecode[byte] == kInvalid) {
      return fail(DecodeError{Kind::invalid_byte, i, byte, 0});
    }
  }
  const std::size_t tail = symbols % 4;
  if (tail == 1) return fail(DecodeError{Kind::invalid_length, 0, 0, text.size()});
  if ((tail == 0 && padding != 0) || (tail != 0 && tail + padding != 4)) {
    return fail(DecodeError{Kind::invalid_padding, 0, 0, 0});
  }

  std::vector<std::uint8_t> out;
  out.resize(symbols / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  const auto* src = reinterpret_cast<const std::uint8_t*>(text.data());
  std::uint8_t* dst = out.data();
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4, dst += 3) {
    const std::uint32_t v = (std::uint32_t{kDecode[src[i]]} << 18) |
                            (std::uint32_t{kDecode[src[i + 1]]} << 12) |
                            (std::uint32_t{kDecode[src[i + 2]]} << 6) | kDecode[src[i + 3]];
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v);
  }
  if (tail != 0) {
    std::uint32_t v = (std::uint32_t{kDecode[src[i]]} << 18) | (std::uint32_t{kDecode[src[i + 1]]} << 12);
    if (tail == 3) v |= std::uint32_t{kDecode[src[i + 2]]} << 6;
    // Canonical encodings leave the bits below the last decoded byte at zero.
    const std::uint32_t dropped = tail == 2 ? (v & 0xFFFF) : (v & 0xFF);
    if (dropped != 0) {
      const std::size_t last = i + tail - 1;
      return fail(DecodeError{Kind::invalid_last_symbol, last, src[last], 0});
    }
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    if (tail == 3) dst[1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace lumenote::base64
