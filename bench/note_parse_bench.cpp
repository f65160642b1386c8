// Note page parsing on a page as large as the client reads (just under 3 MiB), made by
// bench/note_page_gen.py. bytes_per_second is page bytes per CPU second; "per_page" is the CPU
// time per page, to set beside bench/note_parse_lxml.py on the same page.
//
// The parser stops once the head settles the lookups, which it does on real pages: they carry
// their sharing metadata in the head. The MetadataInBody rows use the same page with that
// metadata moved to the end of the body (note_page_gen.py --metadata-in-body), where the whole
// page must be parsed: the worst case.
//
// Parsing such a page whole takes about 25 MB in small blocks. Repeated in a loop, the
// allocator hands the same memory back each time ("warm"); a client that parses a page now and
// then may first have to fault it in again, which on a virtual machine costs more than the parse
// itself. The "cold" run returns freed memory to the system before each parse to show that case.
// Left to itself, glibc keeps freed memory only while something allocated later sits above it
// at the top of the heap, so "warm" would depend on the order of earlier allocations (a whole
// parse after a short one measured as cold); so the program tells it to keep freed memory.
//
// The page is read from LUMENOTE_NOTE_PAGE, or from the first argument that is not a
// --benchmark option; without either it is generated next to this program on first use, as is
// the MetadataInBody page always.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The page of `g_page_path`, or one made by note_page_gen.py with `options` next to this
// program as `name`.
std::string load_page(const std::string& name, const std::string& options) {
  fs::path path = options.empty() ? g_page_path : std::string();
  if (path.empty()) {
    path = fs::read_symlink("/proc/self/exe").parent_path() / name;
    if (!fs::exists(path)) {
      const fs::path script = fs::path(LUMENOTE_BENCH_DATA_DIR).parent_path() / "note_page_gen.py";
      const std::string command =
          "python3 '" + script.string() + "' " + options + " '" + path.string() + "'";
      if (std::system(command.c_str()) != 0) return {};
    }
  }
  return read_file(path);
}

const std::string& note_page() {
  static const std::string page = load_page("note_page.html", "");
  return page;
}

const std::string& note_page_with_metadata_in_body() {
  static const std::string page =
      load_page("note_page_metadata_in_body.html", "--metadata-in-body");
  return page;
}

void parse_note_page(benchmark::State& state, const std::string& page, bool cold) {
  if (page.empty()) {
    state.SkipWithError("no page (set LUMENOTE_NOTE_PAGE or run bench/note_page_gen.py)");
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

void BM_ParseNotePage(benchmark::State& state) { parse_note_page(state, note_page(), false); }
BENCHMARK(BM_ParseNotePage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ParseNotePageColdHeap(benchmark::State& state) {
  parse_note_page(state, note_page(), true);
}
BENCHMARK(BM_ParseNotePageColdHeap)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ParseNotePageMetadataInBody(benchmark::State& state) {
  parse_note_page(state, note_page_with_metadata_in_body(), false);
}
BENCHMARK(BM_ParseNotePageMetadataInBody)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ParseNotePageMetadataInBodyColdHeap(benchmark::State& state) {
  parse_note_page(state, note_page_with_metadata_in_body(), true);
}
BENCHMARK(BM_ParseNotePageMetadataInBodyColdHeap)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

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
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
