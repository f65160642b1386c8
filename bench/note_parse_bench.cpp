// Note page parsing on pages made by bench/note_page_gen.py. bytes_per_second is page bytes per
// CPU second; "per_page" is the CPU time per page, to set beside bench/note_parse_lxml.py on the
// same page (the same generator options).
//
// The Real rows are shaped as the platform serves its pages: sharing metadata written with
// name=, a <title> in the head, about 62 KB (a real page's size) and as large as the client
// reads (just under 3 MiB). Their head cannot settle the property= and twitter: lookups, which
// the body could still answer, so the whole page is parsed. The Property rows carry the metadata
// with property=, as the Open Graph rules have it: on "InHead" the parser stops once the head
// settles every lookup; on "InBody" that metadata sits at the end of the body, the worst case.
//
// Parsing a large page whole takes about 25 MB in small blocks. Repeated in a loop, the
// allocator hands the same memory back each time ("warm"); a client that parses a page now and
// then may first have to fault it in again, which on a virtual machine costs more than the parse
// itself. The "cold" rows return freed memory to the system before each parse to show that case.
// Left to itself, glibc keeps freed memory only while something allocated later sits above it
// at the top of the heap, so "warm" would depend on the order of earlier allocations (a whole
// parse after a short one measured as cold); so the program tells it to keep freed memory.
//
// Pages are generated next to this program on first use. A page named in LUMENOTE_NOTE_PAGE, or
// by the first argument that is not a --benchmark option, adds the Given rows.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes/note_page.h"

namespace {

namespace fs = std::filesystem;
namespace notes = lumenote::notes;

std::string g_page_path;

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The page note_page_gen.py makes with `options`, kept next to this program as `name`.
std::string generated_page(const std::string& name, const std::string& options) {
  const fs::path path = fs::read_symlink("/proc/self/exe").parent_path() / name;
  if (!fs::exists(path)) {
    const fs::path script = fs::path(LUMENOTE_BENCH_DATA_DIR).parent_path() / "note_page_gen.py";
    const std::string command =
        "python3 '" + script.string() + "' " + options + " '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
  }
  return read_file(path);
}

struct PageShape {
  const char* label;
  const char* file;
  const char* generator_options;
};
constexpr PageShape kPages[] = {
    {"Real62KB", "note_page_real_62k.html", "--name-metadata --size 63488"},
    {"Real3MiB", "note_page_real.html", "--name-metadata"},
    {"PropertyInHead3MiB", "note_page.html", ""},
    {"PropertyInBody3MiB", "note_page_metadata_in_body.html", "--metadata-in-body"},
};

void parse_note_page(benchmark::State& state, const std::string& page, bool cold) {
  if (page.empty()) {
    state.SkipWithError("no page (run bench/note_page_gen.py)");
    return;
  }
  const auto first = notes::parse_note_html("https://www.example.com/explore/1", page);
  if (!first || first->title.empty() || first->hashtags.empty()) {
    state.SkipWithError("the page gives no title or hashtags");
    return;
  }
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      malloc_trim(0);
      state.ResumeTiming();
    }
    auto note = notes::parse_note_html("https://www.example.com/explore/1", page);
    benchmark::DoNotOptimize(note);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
  state.counters["per_page"] = benchmark::Counter(
      1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Warm and cold rows for one page, read when its rows first run.
void register_page(const std::string& label, std::function<std::string()> load) {
  auto page = std::make_shared<std::optional<std::string>>();
  for (const bool cold : {false, true}) {
    benchmark::RegisterBenchmark(("BM_ParseNotePage/" + label + (cold ? "/cold" : "/warm")).c_str(),
                                 [page, load, cold](benchmark::State& state) {
                                   if (!*page) *page = load();
                                   parse_note_page(state, **page, cold);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
  }
}

// A small page: what a call costs beyond the parse itself, mostly setting up the tree.
void BM_ParseSmallNotePage(benchmark::State& state) {
  const std::string page =
      R"(<!doctype html><html><head><meta property="og:title" content="海边 #旅行 - 小红书">)"
      R"(<meta name="description" content="去海边。 #海边"><title>海边 - 小红书</title></head>)"
      "<body><div><p>正文</p></div></body></html>";
  for (auto _ : state) {
    auto note = notes::parse_note_html("https://www.example.com/explore/1", page);
    benchmark::DoNotOptimize(note);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_ParseSmallNotePage);

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  if (const char* path = std::getenv("LUMENOTE_NOTE_PAGE")) g_page_path = path;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i > 0 && !arg.starts_with("--")) {
      g_page_path = arg;
    } else {
      args.push_back(argv[i]);
    }
  }
  for (const PageShape& shape : kPages) {
    register_page(shape.label, [shape] { return generated_page(shape.file, shape.generator_options); });
  }
  if (!g_page_path.empty()) register_page("Given", [] { return read_file(g_page_path); });
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
