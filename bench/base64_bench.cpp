// Base64 encoding throughput on 10 MiB of pseudo-random bytes (the size limit of a dropped
// image): our encoder against OpenSSL's EVP_EncodeBlock. bench/base64_node.js times Node's
// Buffer.toString('base64') on the same bytes. Rates are input bytes per CPU second.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/base64.h"

namespace {

namespace base64 = lumenote::base64;

constexpr std::size_t kInputBytes = 10 * 1024 * 1024;

// xorshift32, four bytes per step, little-endian: base64_node.js makes the same bytes.
std::vector<std::uint8_t> make_input() {
  std::vector<std::uint8_t> bytes(kInputBytes);
  std::uint32_t x = 0x9E3779B9U;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(x >> (8 * k));
  }
  return bytes;
}

const std::vector<std::uint8_t>& input() {
  static const std::vector<std::uint8_t> bytes = make_input();
  return bytes;
}

// Whether our encoding of the input is byte for byte OpenSSL's.
bool matches_openssl() {
  static const bool same = [] {
    const auto& bytes = input();
    std::string theirs(base64::encoded_size(bytes.size()) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(theirs.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    theirs.resize(static_cast<std::size_t>(written));
    return base64::encode(bytes) == theirs;
  }();
  return same;
}

void report(benchmark::State& state, std::string_view head) {
  if (!matches_openssl()) state.SkipWithError("our encoding differs from OpenSSL's");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kInputBytes));
  // Decimal gigabytes per second, the unit base64_node.js prints (bytes_per_second is binary).
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(kInputBytes) / 1e9,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::string(head.substr(0, 16)));  // the same 16 characters as the Node script's
}

// Into a string that keeps its capacity between iterations, as EVP_EncodeBlock below writes
// into a buffer allocated once.
void BM_Ours_EncodeAppend(benchmark::State& state) {
  const auto& bytes = input();
  std::string out;
  out.reserve(base64::encoded_size(bytes.size()));
  for (auto _ : state) {
    out.clear();
    base64::encode_append(bytes, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state, out);
}
BENCHMARK(BM_Ours_EncodeAppend)->Unit(benchmark::kMillisecond);

// A new string per call, as Buffer.toString('base64') makes a new string.
void BM_Ours_Encode(benchmark::State& state) {
  const auto& bytes = input();
  std::string out;
  for (auto _ : state) {
    out = base64::encode(bytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state, out);
}
BENCHMARK(BM_Ours_Encode)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_EncodeBlock(benchmark::State& state) {
  const auto& bytes = input();
  // EVP_EncodeBlock writes a terminating NUL after the text.
  std::vector<unsigned char> out(base64::encoded_size(bytes.size()) + 1);
  for (auto _ : state) {
    const int written = EVP_EncodeBlock(out.data(), bytes.data(), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  report(state, std::string_view(reinterpret_cast<const char*>(out.data()), out.size() - 1));
}
BENCHMARK(BM_OpenSSL_EncodeBlock)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
