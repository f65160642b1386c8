#!/usr/bin/env bash
# Builds the Release URL benchmark, runs it and Node's `new URL()` over the same two input lists
# and prints CPU ns per URL for both with the ratio. Both count CPU time, not wall time, and
# run alternately, several times, so that both see the same background load; the best, the
# median and the worst run are shown (on a shared machine the best run is the least disturbed
# one), then each round's ratio.
#
# Usage: bench/url_compare.sh [seconds per run, default 1] [runs, default 5]
# URL_BENCH_BINARY=path skips the build and uses that benchmark binary.
set -euo pipefail

cd "$(dirname "$0")/.."
seconds="${1:-1}"
runs="${2:-5}"

if [[ ! -s bench/data/realistic_urls.txt ]]; then
  python3 bench/gen_realistic_urls.py > bench/data/realistic_urls.txt
fi

binary="${URL_BENCH_BINARY:-}"
if [[ -z "$binary" ]]; then
  cmake --preset release > /dev/null
  cmake --build --preset release -j2 --target url_parse_bench
  binary=build/release/bench/url_parse_bench
fi

python3 - "$binary" "$seconds" "$runs" <<'PY'
import json
import statistics
import subprocess
import sys

binary, seconds, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
lists = [("urltestdata", "BM_UrlTestData"), ("realistic", "BM_RealisticUrls")]
ours = {key: [] for key, _ in lists}
node = {key: [] for key, _ in lists}
version, urls = "", {}
for _ in range(runs):
    report = json.loads(subprocess.run(
        [binary, "--benchmark_filter=BM_UrlTestData|BM_RealisticUrls",
         f"--benchmark_min_time={seconds}", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout)
    for b in report["benchmarks"]:
        for key, name in lists:
            if b["name"].split("/")[0] == name:
                ours[key].append(1e9 / b["items_per_second"])
    reference = json.loads(subprocess.run(
        ["node", "bench/url_parse_node.js", seconds, "1"],
        check=True, capture_output=True, text=True).stdout)
    version = reference["node"]
    for key, _ in lists:
        node[key].append(reference[key]["best_ns_per_url"])
        urls[key] = reference[key]["urls"]

print(f"Node {version} new URL() vs lumenote::url::parse (Release), CPU ns per URL, {runs} runs")
print(f"{'list':<12} {'urls':>5} | {'ours best':>9} {'median':>7} {'worst':>7} |"
      f" {'node best':>9} {'median':>7} {'worst':>7} | {'ratio best':>10} {'median':>7}")
for key, _ in lists:
    mine_best, mine_median = min(ours[key]), statistics.median(ours[key])
    node_best, node_median = min(node[key]), statistics.median(node[key])
    print(f"{key:<12} {urls[key]:>5} | {mine_best:>9.1f} {mine_median:>7.1f} {max(ours[key]):>7.1f} |"
          f" {node_best:>9.1f} {node_median:>7.1f} {max(node[key]):>7.1f} |"
          f" {node_best / mine_best:>9.1f}x {node_median / mine_median:>6.1f}x")
# Each round's own ratio, in order: how far the two moved together.
for key, _ in lists:
    print(f"{key} ratio per round: " +
          " ".join(f"{n / m:.1f}x" for n, m in zip(node[key], ours[key])))
PY
