// URL parser throughput on (a) every urltestdata.json input with its base and (b) the realistic
// https URLs of bench/data/realistic_urls.txt. One iteration parses the whole list; the
// items_per_second counter is URLs per CPU second, and bench/url_compare.sh turns it into CPU
// ns per URL next to Node's URL for the same lists.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/url/url.h"

namespace {

namespace url = lumenote::url;

struct Case {
  std::string input;
  std::optional<std::string> base;
};

std::vector<Case> load_urltestdata() {
  std::vector<Case> cases;
  std::ifstream file(std::string(LUMENOTE_TEST_DATA_DIR) + "/wpt-url/urltestdata.json");
  if (!file) return cases;
  for (const nlohmann::json& row : nlohmann::json::parse(file)) {
    if (!row.is_object()) continue;
    Case c{row["input"].get<std::string>(), std::nullopt};
    if (row["base"].is_string()) c.base = row["base"].get<std::string>();
    cases.push_back(std::move(c));
  }
  return cases;
}

std::vector<std::string> load_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// items_per_second is URLs per second; "per_url" is its inverse, the time per URL ("60.6ns").
void report_per_url(benchmark::State& state, std::size_t urls) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls));
  state.counters["urls"] = static_cast<double>(urls);
  state.counters["per_url"] =
      benchmark::Counter(static_cast<double>(urls), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// As JavaScript's new URL(input, base) does, the base string is parsed for every case.
void BM_UrlTestData(benchmark::State& state) {
  static const std::vector<Case> cases = load_urltestdata();
  if (cases.empty()) {
    state.SkipWithError("urltestdata.json not found");
    return;
  }
  for (auto _ : state) {
    for (const Case& c : cases) {
      if (c.base) {
        const std::optional<url::Url> base = url::parse(*c.base);
        if (!base) continue;
        std::optional<url::Url> parsed = url::parse(c.input, &*base);
        benchmark::DoNotOptimize(parsed);
      } else {
        std::optional<url::Url> parsed = url::parse(c.input);
        benchmark::DoNotOptimize(parsed);
      }
    }
  }
  report_per_url(state, cases.size());
}
BENCHMARK(BM_UrlTestData)->MeasureProcessCPUTime();

void BM_RealisticUrls(benchmark::State& state) {
  static const std::vector<std::string> urls =
      load_lines(std::string(LUMENOTE_BENCH_DATA_DIR) + "/realistic_urls.txt");
  if (urls.empty()) {
    state.SkipWithError("realistic_urls.txt not found (run bench/gen_realistic_urls.py)");
    return;
  }
  for (auto _ : state) {
    for (const std::string& text : urls) {
      std::optional<url::Url> parsed = url::parse(text);
      benchmark::DoNotOptimize(parsed);
    }
  }
  report_per_url(state, urls.size());
}
BENCHMARK(BM_RealisticUrls)->MeasureProcessCPUTime();

// Resolving relative links against an already parsed page address, the shape of link handling
// in the client (no base reparse).
void BM_RelativeToParsedBase(benchmark::State& state) {
  const std::optional<url::Url> base = url::parse("https://app.example.com/workspace/notes/42");
  const std::vector<std::string> links = {
      "../shared/7?view=list",
      "/api/v2/blocks?limit=50",
      "attachments/a.png#top",
      "?page=2",
      "#comments",
      "//cdn.example.net/app.js",
      "./thumbnails/9f.svg",
      "https://other.example.org/x",
  };
  for (auto _ : state) {
    for (const std::string& link : links) {
      std::optional<url::Url> parsed = url::parse(link, &*base);
      benchmark::DoNotOptimize(parsed);
    }
  }
  report_per_url(state, links.size());
}
BENCHMARK(BM_RelativeToParsedBase);

}  // namespace

BENCHMARK_MAIN();
