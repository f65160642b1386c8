// The update steps against the reference tools on the same data, in one run:
//   verification of a 64 MiB archive: verify_minisign on the archive in memory, as the updater
//     holds it after a download, against `minisign -V` reading the file (both algorithms);
//   installation of a 64 MiB archive of 2,000 files: install_update (extract, flush to disk,
//     swap) against `bsdtar -xzf` followed by `sync` (the same durability), and plain
//     `bsdtar -xzf` into a fresh folder;
//   download of 256 MiB over HTTPS from a loopback server: fetch_archive against the curl tool.
// Every row is wall time per run (UseRealTime); the reference tools' rows include their process
// start, which is part of what a user of them pays. The HTTPS server runs in a child process.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "core/base/base64.h"
#include "core/updater/install.h"
#include "core/updater/minisign.h"
#include "core/updater/update_download.h"
#include "support/loopback_servers.h"

namespace {

using namespace lumenote;
namespace fs = std::filesystem;

const fs::path kData = LUMENOTE_TEST_DATA_DIR;
constexpr std::size_t kArchiveBytes = 64U << 20U;
constexpr std::size_t kDownloadBytes = 256U << 20U;
constexpr int kFiles = 2000;

fs::path work_dir() {
  static const fs::path dir = [] {
    auto made = fs::temp_directory_path() / ("lumenote-update-bench-" + std::to_string(getpid()));
    fs::create_directories(made);
    return made;
  }();
  return dir;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::string pseudo_random(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed;
  for (auto& byte : bytes) {
    state ^= state << 13U;
    state ^= state >> 17U;
    state ^= state << 5U;
    byte = static_cast<char>(state & 0xFFU);
  }
  return bytes;
}

// --- verification -------------------------------------------------------------------------------

struct SignedFile {
  fs::path file;
  fs::path signature;
  std::string data;
  std::string signature_base64;
};

const SignedFile& signed_file(bool legacy) {
  static SignedFile files[2];
  auto& made = files[legacy ? 1 : 0];
  if (made.file.empty()) {
    made.file = work_dir() / (legacy ? "legacy.bin" : "prehashed.bin");
    made.signature = made.file.string() + ".minisig";
    made.data = pseudo_random(kArchiveBytes, legacy ? 7U : 11U);
    std::ofstream(made.file, std::ios::binary) << made.data;
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + (kData / "keys" / "test.key").string() +
        "' -m '" + made.file.string() + "' -t bench </dev/null >/dev/null");
    made.signature_base64 = base64::encode(read_file(made.signature));
  }
  return made;
}

const std::string& public_key_base64() {
  static const std::string key = base64::encode(read_file(kData / "keys" / "test.pub"));
  return key;
}

// The updater verifies the archive it holds in memory after the download.
void BM_Verify_Ours(benchmark::State& state) {
  const auto& file = signed_file(state.range(0) == 1);
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(file.data.data()),
                                           file.data.size());
  for (auto _ : state) {
    const auto verified = updater::verify_minisign(public_key_base64(), file.signature_base64, data);
    if (!verified) state.SkipWithError(verified.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArchiveBytes));
}
BENCHMARK(BM_Verify_Ours)->ArgName("legacy")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Verify_MinisignTool(benchmark::State& state) {
  const auto& file = signed_file(state.range(0) == 1);
  const auto command = "minisign -V -q -p '" + (kData / "keys" / "test.pub").string() + "' -m '" +
                       file.file.string() + "' -x '" + file.signature.string() + "'";
  for (auto _ : state) run(command);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArchiveBytes));
}
BENCHMARK(BM_Verify_MinisignTool)->ArgName("legacy")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- installation ---------------------------------------------------------------------------------

// 2,000 files of 32 KiB of pseudo-random bytes (so the archive is 64 MiB too) under one
// top-level folder.
const fs::path& install_archive() {
  static const fs::path archive = [] {
    const auto top = work_dir() / "tree" / "lumenote-desktop-9.9.9";
    for (int i = 0; i < kFiles; ++i) {
      const auto folder = top / "share" / ("part" + std::to_string(i % 40));
      fs::create_directories(folder);
      std::ofstream(folder / ("file" + std::to_string(i) + ".dat"), std::ios::binary)
          << pseudo_random(kArchiveBytes / kFiles, static_cast<std::uint32_t>(i + 1));
    }
    const auto made = work_dir() / "install.tar.gz";
    run("bsdtar -czf '" + made.string() + "' -C '" + (work_dir() / "tree").string() + "' lumenote-desktop-9.9.9");
    return made;
  }();
  return archive;
}

void BM_Install_Ours(benchmark::State& state) {
  const auto archive = read_file(install_archive());
  const auto root = work_dir() / "ours";
  const auto installed = root / "lumenote";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    fs::create_directories(installed / "bin");
    run("sync");  // the previous round's removal is not this round's cost
    state.ResumeTiming();
    updater::InstallOptions options;
    options.temp_root = root;
    const auto done = updater::install_update({reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()},
                                              installed, options);
    if (!done) state.SkipWithError(done.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.size()));
  state.counters["archive_MiB"] = static_cast<double>(archive.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Install_Ours)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The unpacking alone, into a fresh folder and left in the page cache, as plain bsdtar does.
void BM_Extract_Ours(benchmark::State& state) {
  const auto archive = read_file(install_archive());
  const auto root = work_dir() / "extract";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    run("sync");
    state.ResumeTiming();
    const auto done = updater::extract_update_archive(
        {reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()}, root / "new");
    if (!done) state.SkipWithError(done.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.size()));
}
BENCHMARK(BM_Extract_Ours)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// sync:1 adds `sync` after the unpacking, so the files are on disk as ours are before its swap.
void BM_Install_Bsdtar(benchmark::State& state) {
  const auto archive = install_archive();
  const auto root = work_dir() / "bsdtar";
  const bool and_sync = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    fs::create_directories(root);
    run("sync");  // the previous round's removal is not this round's cost
    state.ResumeTiming();
    run("bsdtar -xzf '" + archive.string() + "' -C '" + root.string() + "'" + (and_sync ? " && sync" : ""));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(archive)));
}
BENCHMARK(BM_Install_Bsdtar)->ArgName("sync")->Arg(1)->Arg(0)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- download -------------------------------------------------------------------------------------

std::uint16_t g_port = 0;
pid_t g_server = -1;

// Serves 256 MiB at any address from a child process.
void start_server() {
  int port_pipe[2];
  if (pipe(port_pipe) != 0) std::exit(1);
  g_server = fork();
  if (g_server == 0) {
    const std::string body = pseudo_random(1U << 20U, 3U);
    testing::TlsTestServer server(kData / "tls" / "cert.pem", kData / "tls" / "key.pem",
                                  [&body](const testing::RecordedRequest&, testing::ResponseStream& out) {
                                    out.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kDownloadBytes) +
                                              "\r\nConnection: close\r\n\r\n");
                                    for (std::size_t sent = 0; sent < kDownloadBytes; sent += body.size()) {
                                      if (!out.write(body)) return;
                                    }
                                  });
    const auto port = server.port();
    if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
    pause();
    _exit(0);
  }
  if (read(port_pipe[0], &g_port, sizeof g_port) != sizeof g_port) std::exit(1);
}

std::string download_address() { return "https://127.0.0.1:" + std::to_string(g_port) + "/archive.tar.gz"; }

void BM_Download_Ours(benchmark::State& state) {
  updater::UpdaterContext context;
  context.current_version = "0.1.6";
  context.network.trusted_roots = *net::TrustStore::from_pem(read_file(kData / "tls" / "cert.pem"));
  updater::PendingUpdate update;
  update.download_url = download_address();
  std::size_t pieces = 0;
  for (auto _ : state) {
    auto bytes = updater::fetch_archive(context, update, {}, [&pieces](const std::string& message) {
      benchmark::DoNotOptimize(message.data());
      ++pieces;
    });
    if (!bytes || bytes->size() != kDownloadBytes) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
  state.counters["messages_per_run"] = static_cast<double>(pieces) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Download_Ours)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Download_CurlTool(benchmark::State& state) {
  const auto command = "curl -sS --fail --http1.1 --cacert '" + (kData / "tls" / "cert.pem").string() +
                       "' -o /dev/null '" + download_address() + "'";
  for (auto _ : state) run(command);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}
BENCHMARK(BM_Download_CurlTool)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  start_server();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kill(g_server, SIGTERM);
  waitpid(g_server, nullptr, 0);
  fs::remove_all(work_dir());
  return 0;
}
