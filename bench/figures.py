#!/usr/bin/python3
"""Runs every benchmark of bench/ beside its reference and writes the summary table of
bench/README.md (between its figures:begin and figures:end markers).

Each round runs every benchmark and then its reference (shell-bench alternates the client and
raw-webview itself, url_compare.sh ours and Node), so both sides of a ratio come from the same
period of the machine. A figure is the median of the rounds; its ratio is the median of the
rounds' ratios and its spread their lowest and highest. A benchmark that fails gives a row
"failed: <reason>", the others still run, and the script ends with status 1.

Usage: bench/figures.py [--rounds N] [--quick] [--build-dir DIR] [--only GROUPS]
                        [--readme PATH | --no-readme] [--json PATH] [--note TEXT]

Without --build-dir the release preset is configured (when build/release does not exist yet)
and the benchmarks' targets are built. --quick is a smoke run with few, short measurements; it
and --only leave the README alone unless --readme names it.
"""

import argparse
import datetime
import json
import os
import platform
import re
import shlex
import signal
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Callable, Optional

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "bench", "README.md")
BEGIN = "<!-- figures:begin -->"
END = "<!-- figures:end -->"
MIB = 1024 * 1024


class Failure(Exception):
    """A benchmark or its reference could not give its figures; the text says why."""


# --- figures ------------------------------------------------------------------------------------

@dataclass
class Sample:
    """One figure of one round. Every ratio is ours / reference of the figure as shown: all
    figures are costs (time, memory), so below 1 means ours costs less."""
    label: str
    unit: str
    ours: float
    reference: Optional[float] = None
    reference_name: str = ""
    reference_failure: str = ""
    goal: Optional[float] = None        # highest ratio the goal allows
    goal_note: str = ""                  # how the goal reads in the words
    absolute_goal: Optional[float] = None  # highest value of `ours` the goal allows
    also: Optional[Callable[[float], str]] = None  # the same figure in another unit

    @property
    def ratio(self):
        if self.reference is None or self.reference <= 0:
            return None
        return self.ours / self.reference


@dataclass
class Group:
    key: str
    title: str
    targets: list
    run: Callable


@dataclass
class Context:
    build_dir: str
    quick: bool
    shell_starts: int
    log_dir: str
    round: int = 0
    versions: dict = field(default_factory=dict)
    titles: dict = field(default_factory=dict)  # group titles that name what a run found


# --- running things -----------------------------------------------------------------------------

def log(text):
    print(text, file=sys.stderr, flush=True)


def relative(path):
    return os.path.relpath(path, ROOT) if path.startswith(ROOT + os.sep) else path


def run(ctx, name, command, timeout, env=None, cwd=ROOT):
    """Runs `command` in a process group of its own (so a timeout ends what it started too) and
    returns its standard output; its output is kept under ctx.log_dir."""
    log(f"  $ {shlex.join(relative(part) for part in command)}")
    full_env = dict(os.environ, **(env or {}))
    try:
        process = subprocess.Popen(command, cwd=cwd, env=full_env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
    except OSError as error:
        raise Failure(f"cannot start {relative(command[0])}: {error.strerror}") from None
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        end_group(process)
        raise Failure(f"{name} did not finish within {timeout} s") from None
    except BaseException:
        end_group(process)
        raise
    os.makedirs(ctx.log_dir, exist_ok=True)
    stem = os.path.join(ctx.log_dir, f"round{ctx.round}-{name}")
    with open(stem + ".out", "w") as f:
        f.write(out)
    with open(stem + ".err", "w") as f:
        f.write(err)
    if process.returncode != 0:
        raise Failure(f"{name} exited with status {process.returncode}: {last_words(err)}"
                      f" (output in {relative(stem)}.err)")
    return out


def end_group(process):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        try:
            process.wait(timeout=10)
            return
        except subprocess.TimeoutExpired:
            continue


def last_words(err):
    """The line of a failed program's error output that says what went wrong."""
    lines = [line.strip() for line in err.splitlines() if line.strip()]
    if not lines:
        return "no error output"
    # shell-bench puts the program's own output after its message.
    for line in lines:
        if line.startswith("shell-bench: "):
            return shorten(line)
    return shorten(lines[-1])


def shorten(text, limit=160):
    text = " ".join(text.split())
    return text if len(text) <= limit else text[: limit - 1] + "…"


def google_benchmark(ctx, name, program, arguments, timeout=900):
    """The rows of a Google Benchmark program run with --benchmark_format=json, by name."""
    out = run(ctx, name, [os.path.join(ctx.build_dir, "bench", program),
                          "--benchmark_format=json", *arguments], timeout)
    try:
        report = json.loads(out)
    except json.JSONDecodeError as error:
        raise Failure(f"{name}: no JSON report ({error})") from None
    rows = {}
    for row in report.get("benchmarks", []):
        rows[row["name"]] = row
    return rows


def row_of(rows, name, program):
    row = rows.get(name)
    if row is None:
        raise Failure(f"{program} gave no row {name}")
    if row.get("error_occurred"):
        raise Failure(f"{program} {name}: {row.get('error_message', 'error')}")
    return row


def ms(row, which="cpu_time"):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[row.get("time_unit", "ns")]
    return row[which] * scale


def tool_version(command, pattern):
    try:
        out = subprocess.run(command, capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    found = re.search(pattern, out.stdout + out.stderr)
    return found.group(1) if found else "?"


def pkg_version(module):
    return tool_version(["pkg-config", "--modversion", module], r"(\S+)")


def version(ctx, key, finder):
    if key not in ctx.versions:
        ctx.versions[key] = finder()
    return ctx.versions[key]


# --- the benchmarks -----------------------------------------------------------------------------

SHELL_MAIN_ROW = re.compile(r"^(?P<label>\S.*?)\s+(?P<ours>-?\d+\.\d+)\s+(?P<raw>-?\d+\.\d+)\s+"
                            r"(?P<ratio>-?\d+\.\d+)(?:\s+<=\s+(?P<goal>\d+(?:\.\d+)?)\s+(?:met|MISSED))?\s*$")
SHELL_BUDGET_ROW = re.compile(r"^\s+(?P<label>\S.*?)\s+(?P<ours>-?\d+\.\d+)\s+<=\s+(?P<goal>\d+(?:\.\d+)?)"
                              r" MiB\s+(?:met|MISSED)\s*$")
# A hop row: ours and raw-webview's for the round trip, then for the 14 MB reply; "-" where
# raw-webview has no such hop.
_HOP_CELL = r"-?\d+\.\d+|-"
SHELL_HOP_ROW = re.compile(rf"^(?P<label>\S.*?)\s+(?P<trip>-?\d+\.\d+)\s+(?P<trip_raw>{_HOP_CELL})\s+"
                           rf"(?P<big>-?\d+\.\d+)\s+(?P<big_raw>{_HOP_CELL})\s*$")
# The units shell-bench marks in a label ("(MiB)"); other figures are milliseconds.
SHELL_UNITS = {"(MiB)": "MiB", "(us)": "µs"}
# The goals the issue sets, by the start of shell-bench's label; shell-bench prints the same.
SHELL_GOAL_NOTES = {
    "round trip median": "at most raw",
    "cold start to load event": "at most raw, same renderer",
    "14 MB reply median": "at most 1.3 times raw",
}


def run_shell(ctx):
    command = [os.path.join(ctx.build_dir, "bench", "shell-bench"), "--gsk-renderer", "cairo",
               "--rounds", "2", "--image-rounds", "1"]
    if ctx.quick:
        command += ["--starts", "1", "--calls", "100", "--big-calls", "3", "--image-calls", "2",
                    "--idle-seconds", "1"]
    else:
        command += ["--starts", str(ctx.shell_starts)]
    out = run(ctx, "shell-bench", command, timeout=1800)
    webkit = version(ctx, "webkit", lambda: pkg_version("webkitgtk-6.0"))
    ctx.titles["shell"] = f"Window shell against raw-webview, WebKitGTK {webkit} (`shell-bench --gsk-renderer cairo`)"
    raw = "raw-webview (one web view, one reply handler), same renderer"
    raw_bar = "raw-webview --header-bar (the same with a title bar like ours), same renderer"
    raw_relay = "raw-webview --relay (the same carrying our page bridge and relay), same renderer"
    samples = []
    trip_hops, big_hops = [], []
    in_hops = False
    for line in out.splitlines():
        if "hop by hop" in line:
            in_hops = True
            continue
        # The hop table comes first: its rows of four cells would also read as figure rows.
        hop = SHELL_HOP_ROW.match(line) if in_hops else None
        if hop:
            raw_hop = "raw-webview's same hop"
            for hops, kind, ours_key, raw_key in ((trip_hops, "round trip", "trip", "trip_raw"),
                                                  (big_hops, "14 MB reply", "big", "big_raw")):
                reference = None if hop[raw_key] == "-" else float(hop[raw_key])
                hops.append(Sample(f"{kind} hop: {hop['label']}", "ms", float(hop[ours_key]), reference,
                                   raw_hop if reference is not None else ""))
            in_hops = hop["label"] != "sum of the medians"
            continue
        main = SHELL_MAIN_ROW.match(line)
        if main:
            label = main["label"]
            unit = next((u for marker, u in SHELL_UNITS.items() if marker in label), "ms")
            for marker in SHELL_UNITS:
                label = label.replace(" " + marker, "")
            goal = float(main["goal"]) if main["goal"] else None
            note = next((text for start, text in SHELL_GOAL_NOTES.items() if label.startswith(start)), "")
            reference = raw_bar if "header bar" in label else raw
            if "raw with our relay vs raw" in label:
                reference = raw
            elif "vs raw with our relay" in label:
                reference = raw_relay
            samples.append(Sample(label, unit, float(main["ours"]), float(main["raw"]),
                                  reference, goal=goal, goal_note=note))
            continue
        budget = SHELL_BUDGET_ROW.match(line)
        if budget:
            samples.append(Sample("first read peak growth, all, " + budget["label"].strip(), "MiB",
                                  float(budget["ours"]), absolute_goal=float(budget["goal"])))
            continue
    samples += trip_hops + big_hops
    if not samples:
        raise Failure("shell-bench printed no figures")
    return samples


def run_url(ctx):
    seconds = "0.2" if ctx.quick else "1"
    out = run(ctx, "url_compare", ["bash", os.path.join(ROOT, "bench", "url_compare.sh"), seconds, "1"],
              timeout=600, env={"URL_BENCH_BINARY": os.path.join(ctx.build_dir, "bench", "url_parse_bench")})
    node = re.search(r"Node (v[\d.]+)", out)
    reference = f"Node {node[1] if node else '?'} new URL()"
    header = next((line for line in out.splitlines() if line.startswith("list")), None)
    if header is None:
        raise Failure("url_compare.sh printed no table")
    sections = [part.split() for part in header.split("|")]

    def column(part_name):
        for index, words in enumerate(sections):
            if words and words[0] == part_name:
                columns = words[1:]
                return index, columns.index("median") if "median" in columns else 0
        raise Failure(f"url_compare.sh's table has no '{part_name}' columns")

    ours_at, node_at = column("ours"), column("node")
    lists = {"realistic": ("URL parsing, realistic https addresses, CPU ns per URL", 0.1,
                           "10 times Node's speed"),
             "urltestdata": ("URL parsing, WPT urltestdata, CPU ns per URL", None, "")}
    samples = []
    for line in out.splitlines():
        words = line.split()
        # The table's rows only ("urltestdata    891 | ..."), not the ratio lines under it.
        if not words or words[0] not in lists or "|" not in line:
            continue
        parts = [part.split() for part in line.split("|")]
        try:
            ours = float(parts[ours_at[0]][ours_at[1]])
            theirs = float(parts[node_at[0]][node_at[1]])
        except (IndexError, ValueError):
            raise Failure(f"cannot read url_compare.sh's line: {shorten(line)}") from None
        count = words[1] if len(words) > 1 and words[1].isdigit() else "?"
        label, goal, note = lists[words[0]]
        samples.append(Sample(label.replace("addresses", f"addresses ({count})")
                                   .replace("urltestdata", f"urltestdata ({count} cases)"),
                              "ns", ours, theirs, reference, goal=goal, goal_note=note))
    if not samples:
        raise Failure("url_compare.sh printed no figures")
    return samples


BASE64_BYTES = 10 * MIB


def gb_per_s(milliseconds):
    return f"{BASE64_BYTES / (milliseconds / 1e3) / 1e9:.1f} GB/s"


def run_base64(ctx):
    args = ["--benchmark_min_time=0.05"] if ctx.quick else []
    rows = google_benchmark(ctx, "base64_bench", "base64_bench", args)
    append = ms(row_of(rows, "BM_Ours_EncodeAppend", "base64_bench"))
    fresh = ms(row_of(rows, "BM_Ours_Encode", "base64_bench"))
    openssl = ms(row_of(rows, "BM_OpenSSL_EncodeBlock", "base64_bench"))
    openssl_name = f"OpenSSL {version(ctx, 'openssl', lambda: pkg_version('openssl'))} EVP_EncodeBlock, buffer kept"
    samples = [Sample("base64 of 10 MiB into a kept buffer, CPU", "ms", append, openssl, openssl_name,
                      also=gb_per_s)]
    node = Sample("base64 of 10 MiB into a new string, CPU", "ms", fresh, also=gb_per_s)
    try:
        out = run(ctx, "base64_node", ["node", os.path.join(ROOT, "bench", "base64_node.js"),
                                       "0.2" if ctx.quick else "1", "1"], timeout=300)
        report = json.loads(out)
        node.reference = BASE64_BYTES / (float(report["median_gb_per_s"]) * 1e9) * 1e3
        node.reference_name = f"Node {report['node']} Buffer.toString('base64')"
    except (Failure, ValueError, KeyError) as error:
        node.reference_name = "Node Buffer.toString('base64')"
        node.reference_failure = str(error) if isinstance(error, Failure) else f"unreadable output ({error})"
    samples.append(node)
    return samples


# note_parse_bench's pages: its row label, the file it makes, the generator's options, our words.
NOTE_PAGES = [
    ("Real62KB", "note_page_real_62k.html", ["--name-metadata", "--size", "63488"], "real form, 62 KB"),
    ("Real3MiB", "note_page_real.html", ["--name-metadata"], "real form, 3 MiB"),
    ("PropertyInHead3MiB", "note_page.html", [], "property= in the head, 3 MiB"),
    ("PropertyInBody3MiB", "note_page_metadata_in_body.html", ["--metadata-in-body"], "property= in the body, 3 MiB"),
]


def run_note_parse(ctx):
    args = ["--benchmark_min_time=0.02"] if ctx.quick else []
    rows = google_benchmark(ctx, "note_parse_bench", "note_parse_bench", args)
    samples = []
    for label, page, options, words in NOTE_PAGES:
        ours = {kind: ms(row_of(rows, f"BM_ParseNotePage/{label}/{kind}/process_time", "note_parse_bench"))
                for kind in ("warm", "cold")}
        path = os.path.join(ctx.build_dir, "bench", page)
        command = ["/usr/bin/python3", os.path.join(ROOT, "bench", "note_parse_lxml.py")]
        command += ["--json", "--iterations", "2" if ctx.quick else "20"]
        command += [path] if os.path.exists(path) else options
        theirs, name, failure = {}, "Python lxml, the same lookups, whole page", ""
        try:
            report = json.loads(run(ctx, f"note_parse_lxml-{label}", command, timeout=600))
            name = f"Python lxml {report['lxml']}, the same lookups, whole page"
            if not (report["note"] or {}).get("title"):
                raise Failure("note_parse_lxml.py found no title on the page")
            theirs = {kind: float(report[kind]["cpu_median_ms"]) for kind in ("warm", "cold")}
        except Failure as error:
            failure = str(error)
        except (ValueError, KeyError, TypeError, AttributeError) as error:
            failure = f"note_parse_lxml.py's output is unreadable ({error!r})"
        for kind in ("warm", "cold"):
            sample = Sample(f"note page parse, {words}, {kind}, CPU", "ms", ours[kind], theirs.get(kind), name)
            sample.reference_failure = failure
            samples.append(sample)
    return samples


def mb_per_s(total_bytes):
    return lambda milliseconds: f"{total_bytes / (milliseconds / 1e3) / 1e6:.0f} MB/s"


def run_update(ctx):
    args = ["--benchmark_min_time=0.01"] if ctx.quick else []
    rows = google_benchmark(ctx, "update_bench", "update_bench", args, timeout=1200)

    def wall(name):
        return ms(row_of(rows, name, "update_bench"), "real_time")

    minisign_version = version(ctx, "minisign", lambda: tool_version(["minisign", "-v"], r"minisign (\S+)"))
    bsdtar_version = version(ctx, "bsdtar", lambda: tool_version(["bsdtar", "--version"], r"bsdtar (\S+)"))
    curl_version = version(ctx, "curl", lambda: tool_version(["curl", "--version"], r"curl (\S+)"))
    minisign = f"minisign {minisign_version} -V, reads the file, with its start"
    curl = f"curl {curl_version} to /dev/null, with its start"
    return [
        Sample("update: verify 64 MiB, prehashed, wall", "ms", wall("BM_Verify_Ours/legacy:0/real_time"),
               wall("BM_Verify_MinisignTool/legacy:0/real_time"), minisign),
        Sample("update: verify 64 MiB, legacy, wall", "ms", wall("BM_Verify_Ours/legacy:1/real_time"),
               wall("BM_Verify_MinisignTool/legacy:1/real_time"), minisign),
        Sample("update: install 64 MiB, 2,000 files (extract, flush, swap), wall", "ms",
               wall("BM_Install_Ours/iterations:5/real_time"),
               wall("BM_Install_Bsdtar/sync:1/iterations:5/real_time"), f"bsdtar {bsdtar_version} -x, then sync"),
        Sample("update: extract the same archive alone, wall", "ms", wall("BM_Extract_Ours/iterations:5/real_time"),
               wall("BM_Install_Bsdtar/sync:0/iterations:5/real_time"), f"bsdtar {bsdtar_version} -x into a fresh folder"),
        Sample("update: download 256 MiB over loopback HTTPS, wall", "ms", wall("BM_Download_Ours/iterations:5/real_time"),
               wall("BM_Download_CurlTool/iterations:5/real_time"), curl, also=mb_per_s(256 * MIB)),
    ]


def run_note_command(ctx):
    args = ["--benchmark_min_time=0.05"] if ctx.quick else []
    rows = google_benchmark(ctx, "note_command_bench", "note_command_bench", args)
    samples = []
    for name, words in [("BM_SingleCall/direct:0/all_roots:1/real_time", "from the share text (2 connections)"),
                        ("BM_SingleCall/direct:1/all_roots:1/real_time", "from the note's address (1 connection)"),
                        ("BM_SingleCall/direct:0/all_roots:0/real_time", "from the share text, test root alone")]:
        samples.append(Sample(f"note command, one call {words}, wall", "ms",
                              ms(row_of(rows, name, "note_command_bench"), "real_time")))
    for roots, words in [(1, "all roots"), (0, "test root alone")]:
        row = row_of(rows, f"BM_InFlight/calls:2000/in_flight:50/all_roots:{roots}/iterations:1/real_time",
                     "note_command_bench")
        samples.append(Sample(f"note command, 2,000 calls 50 in flight, {words}: throughput", "calls/s",
                              row["calls_per_s"]))
        samples.append(Sample(f"note command, 2,000 calls 50 in flight, {words}: p50 latency", "ms", row["p50_ms"]))
        samples.append(Sample(f"note command, 2,000 calls 50 in flight, {words}: p99 latency", "ms", row["p99_ms"]))
    # The peak is the process's so far, so it comes from that row run alone.
    alone = google_benchmark(ctx, "note_command_bench-peak", "note_command_bench",
                             ["--benchmark_filter=BM_InFlight/.*all_roots:1"])
    row = row_of(alone, "BM_InFlight/calls:2000/in_flight:50/all_roots:1/iterations:1/real_time",
                 "note_command_bench")
    samples.append(Sample("note command, 2,000 calls 50 in flight: peak resident size", "MiB",
                          row["peak_after_MiB"]))
    return samples


def run_bridge(ctx):
    args = ["--benchmark_min_time=0.05"] if ctx.quick else []
    rows = google_benchmark(ctx, "bridge_bench", "bridge_bench", args)
    table = [("BM_CheckAndDispatchRuntimeInfo", "bridge core: access check and dispatch of desktop_runtime_info", "µs"),
             ("BM_CheckRefusedRemoteCall", "bridge core: access check refusing a foreign page", "µs"),
             ("BM_RelayMessageToReply", "bridge core: a call's native work, the relay's text to the reply", "µs"),
             ("BM_NestingCountOf14MBRequest/0", "bridge core: nesting count of a 14 MB request, raw bytes", "ms"),
             ("BM_NestingCountOf14MBRequest/1", "bridge core: nesting count of a 14 MB request, many small values", "ms"),
             ("BM_Read14MBRequest/0", "bridge core: whole read of a 14 MB request, raw bytes", "ms"),
             ("BM_Read14MBRequest/1", "bridge core: whole read of a 14 MB request, many small values", "ms")]
    samples = []
    for name, label, unit in table:
        value = ms(row_of(rows, name, "bridge_bench"))
        samples.append(Sample(label + ", CPU", unit, value * 1e3 if unit == "µs" else value))
    return samples


GROUPS = [
    Group("shell", "Window shell against raw-webview (`shell-bench --gsk-renderer cairo`)", ["shell-bench"], run_shell),
    Group("url", "URL parsing (`url_compare.sh`)", ["url_parse_bench"], run_url),
    Group("base64", "Base64 (`base64_bench`, `base64_node.js`)", ["base64_bench"], run_base64),
    Group("note_parse", "Note page parsing (`note_parse_bench`, `note_parse_lxml.py`)", ["note_parse_bench"],
          run_note_parse),
    Group("update", "Update steps (`update_bench`)", ["update_bench"], run_update),
    Group("note_command", "The note command on loopback (`note_command_bench`), no reference",
          ["note_command_bench"], run_note_command),
    Group("bridge", "Bridge core (`bridge_bench`), no reference", ["bridge_bench"], run_bridge),
]


# --- building -----------------------------------------------------------------------------------

def build(ctx, groups, jobs):
    """Configures the release preset if needed and builds the groups' targets; returns the
    groups whose build failed, with the reason."""
    failed = {}
    if not os.path.exists(os.path.join(ctx.build_dir, "CMakeCache.txt")):
        try:
            run(ctx, "configure", ["cmake", "--preset", "release", "-DLUMENOTE_WERROR=ON"], timeout=900)
        except Failure as error:
            return {group.key: f"cannot configure the release preset: {error}" for group in groups}
    targets = [target for group in groups for target in group.targets]
    try:
        run(ctx, "build", ["cmake", "--build", ctx.build_dir, "-j", str(jobs), "--target", *targets], timeout=7200)
        return failed
    except Failure:
        pass
    for group in groups:  # which of them does not build
        try:
            run(ctx, f"build-{group.key}", ["cmake", "--build", ctx.build_dir, "-j", str(jobs), "--target",
                                            *group.targets], timeout=7200)
        except Failure as error:
            failed[group.key] = f"build failed: {error}"
    return failed


# --- the machine --------------------------------------------------------------------------------

def load_average():
    with open("/proc/loadavg") as f:
        return [float(value) for value in f.read().split()[:3]]


class OtherWork:
    """How many CPUs other processes kept busy over a stretch of time: the machine's busy time
    (/proc/stat) less this script's own and its children's, which are counted once the
    children have ended (so a stretch must end after its commands have)."""

    TICKS = os.sysconf("SC_CLK_TCK")

    @staticmethod
    def now():
        with open("/proc/stat") as f:
            user, nice, system, _idle, _iowait, irq, softirq = (int(v) for v in f.readline().split()[1:8])
        times = os.times()
        own = times.user + times.system + times.children_user + times.children_system
        return time.monotonic(), (user + nice + system + irq + softirq) / OtherWork.TICKS, own

    @staticmethod
    def cpus(start, end):
        wall = end[0] - start[0]
        return max(0.0, ((end[1] - start[1]) - (end[2] - start[2])) / wall) if wall > 0 else 0.0


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    memory = "?"
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                memory = f"{int(line.split()[1]) / MIB:.1f} GiB"
    system = ""
    try:
        with open("/etc/os-release") as f:
            found = re.search(r'^PRETTY_NAME="?([^"\n]*)', f.read(), re.MULTILINE)
            system = f", {found[1]}" if found else ""
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} logical CPUs, {memory} memory, Linux {platform.release()}{system}"


def commit():
    def git(*args):
        return subprocess.run(["git", "-C", ROOT, *args], capture_output=True, text=True).stdout.strip()
    head = git("rev-parse", "--short=12", "HEAD") or "?"
    branch = git("rev-parse", "--abbrev-ref", "HEAD")
    dirty = git("status", "--porcelain", "--untracked-files=no")
    text = f"`{head}`" + (f" (branch {branch})" if branch and branch != "HEAD" else "")
    return text + (", with uncommitted changes" if dirty else "")


# --- the table ----------------------------------------------------------------------------------

def number(value):
    magnitude = abs(value)
    if magnitude >= 100:
        return f"{value:,.0f}"
    if magnitude >= 10:
        return f"{value:.1f}"
    if magnitude >= 1:
        return f"{value:.2f}"
    return f"{value:.3f}"


def ratio_text(value):
    return f"{value:.2f}" if value >= 0.1 else f"{value:.3f}"


def cell(text):
    return text.replace("|", "\\|").replace("\n", " ")


def value_text(value, unit, also):
    text = f"{number(value)} {unit}"
    return text + (f" ({also(value)})" if also else "")


def table(results, failures, groups, rounds, titles):
    """results: group key -> figure label -> [(round, Sample)]; failures: group key -> [(round, reason)]."""
    lines = ["| figure | ours | reference | ratio | goal | spread |", "| --- | --- | --- | --- | --- | --- |"]
    for group in groups:
        lines.append(f"| **{cell(titles.get(group.key, group.title))}** | | | | | |")
        figures = results.get(group.key, {})
        for label, taken in figures.items():
            first = taken[0][1]
            ours = statistics.median(sample.ours for _, sample in taken)
            references = [sample.reference for _, sample in taken if sample.reference is not None]
            ratios = [sample.ratio for _, sample in taken if sample.ratio is not None]
            reference_failures = [f"round {r}: {sample.reference_failure}" for r, sample in taken
                                  if sample.reference_failure]
            if references:
                reference = f"{value_text(statistics.median(references), first.unit, first.also)}: {first.reference_name}"
            else:
                reference = first.reference_name or "none"
            if reference_failures:
                reference += "; failed: " + "; ".join(reference_failures)
            ratio = statistics.median(ratios) if ratios else None
            goal = ""
            if first.goal is not None:
                met = ratio is not None and ratio <= first.goal
                goal = f"≤ {first.goal:.2f}" + (f" ({first.goal_note})" if first.goal_note else "")
                goal += ": met" if met else ": **missed**"
            elif first.absolute_goal is not None:
                goal = f"≤ {number(first.absolute_goal)} {first.unit}"
                goal += ": met" if ours <= first.absolute_goal else ": **missed**"
            if ratios:
                spread = f"{ratio_text(min(ratios))}–{ratio_text(max(ratios))}"
            else:
                values = [sample.ours for _, sample in taken]
                spread = f"{number(min(values))}–{number(max(values))} {first.unit}"
            if len(taken) < rounds:
                spread += f" ({len(taken)} of {rounds} rounds)"
            lines.append("| " + " | ".join(cell(text) for text in [
                label, value_text(ours, first.unit, first.also), reference,
                ratio_text(ratio) if ratio is not None else "", goal, spread]) + " |")
        for round_number, reason in failures.get(group.key, []):
            where = f" (round {round_number})" if round_number else ""
            lines.append(f"| {cell(group.key)}{where} | failed: {cell(reason)} | | | | |")
    return lines


def write_readme(path, block):
    with open(path) as f:
        text = f.read()
    begin, end = text.find(BEGIN), text.find(END)
    if begin < 0 or end < begin:
        raise Failure(f"{relative(path)} has no {BEGIN} ... {END} markers")
    text = text[: begin + len(BEGIN)] + "\n" + block + "\n" + text[end:]
    temporary = path + ".tmp"
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, path)


# --- main ---------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("--rounds", type=int, help="rounds of every benchmark and its reference (default 3, 1 with --quick)")
    parser.add_argument("--quick", action="store_true", help="a short smoke run: few, short measurements")
    parser.add_argument("--build-dir", help="take the benchmarks from this build folder, without building")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1), help="build jobs (default up to 8)")
    parser.add_argument("--only", help="comma-separated groups: " + ",".join(group.key for group in GROUPS))
    parser.add_argument("--shell-starts", type=int, default=4, help="cold starts per program in each round (default 4)")
    parser.add_argument("--readme", help="the README to write (default bench/README.md, not with --quick or --only)")
    parser.add_argument("--no-readme", action="store_true", help="print the table only")
    parser.add_argument("--json", help="also write every round's figures to this file")
    parser.add_argument("--note", action="append", default=[], help="a sentence to put above the table")
    args = parser.parse_args()
    rounds = args.rounds if args.rounds is not None else (1 if args.quick else 3)
    if rounds < 1:
        parser.error("--rounds must be at least 1")
    groups = GROUPS
    if args.only:
        chosen = args.only.split(",")
        unknown = [key for key in chosen if key not in {group.key for group in GROUPS}]
        if unknown:
            parser.error(f"unknown groups {','.join(unknown)}; groups: {','.join(group.key for group in GROUPS)}")
        groups = [group for group in GROUPS if group.key in chosen]
    readme = None
    if not args.no_readme:
        readme = args.readme or (None if args.quick or args.only else README)

    # bench/figures.sh says how it was called.
    invoked_as = os.environ.get("LUMENOTE_FIGURES_COMMAND") or relative(os.path.abspath(sys.argv[0]))
    command = shlex.join([invoked_as, *sys.argv[1:]])
    build_dir = os.path.abspath(args.build_dir) if args.build_dir else os.path.join(ROOT, "build", "release")
    ctx = Context(build_dir=build_dir, quick=args.quick, shell_starts=args.shell_starts,
                  log_dir=os.path.join(build_dir, "bench", "figures-log"))
    started = datetime.datetime.now(datetime.timezone.utc)
    load_before = load_average()
    failures = {}
    build_began = time.monotonic()
    if not args.build_dir:
        log("building the benchmarks")
        for key, reason in build(ctx, groups, args.jobs).items():
            failures.setdefault(key, []).append((0, reason))
    built = time.monotonic() - build_began > 10  # (an up-to-date build changes nothing)
    load_start = load_average()
    loads = [load_start[0]]
    results = {}
    samples_json = []
    others = []  # CPUs other processes kept busy during each benchmark's run
    benchmarks_began = OtherWork.now()
    for round_number in range(1, rounds + 1):
        ctx.round = round_number
        for group in groups:
            if any(r == 0 for r, _ in failures.get(group.key, [])):
                continue  # not built
            log(f"round {round_number} of {rounds}: {group.key}")
            began = OtherWork.now()
            try:
                samples = group.run(ctx)
            except Failure as error:
                log(f"  failed: {error}")
                failures.setdefault(group.key, []).append((round_number, str(error)))
                continue
            finally:
                loads.append(load_average()[0])
                others.append(OtherWork.cpus(began, OtherWork.now()))
                log(f"  other processes kept {others[-1]:.2f} CPUs busy meanwhile")
            for sample in samples:
                results.setdefault(group.key, {}).setdefault(sample.label, []).append((round_number, sample))
                samples_json.append({"round": round_number, "group": group.key, "figure": sample.label,
                                     "unit": sample.unit, "ours": sample.ours, "reference": sample.reference,
                                     "reference_name": sample.reference_name, "ratio": sample.ratio,
                                     "reference_failure": sample.reference_failure or None})
    load_after = load_average()
    others_mean = OtherWork.cpus(benchmarks_began, OtherWork.now())
    others_most = max(others, default=0.0)
    finished = datetime.datetime.now(datetime.timezone.utc)
    reference_failed = any(sample.reference_failure for figures in results.values()
                           for taken in figures.values() for _, sample in taken)

    def loads_text(values):
        return " / ".join(f"{value:.2f}" for value in values)

    cpus = os.cpu_count() or 1
    busiest = max([load_before[0], load_start[0], *loads, load_after[0]])
    header = [
        f"Made {finished:%Y-%m-%d %H:%M} UTC (the run began at {started:%H:%M}) by `{command}`"
        f" at commit {commit()}, {rounds} round{'s' if rounds != 1 else ''}"
        + (", **a quick smoke run: these figures mean little**" if args.quick else "") + ".",
        "",
        f"Machine: {machine()}. Load average (1 / 5 / 15 min): {loads_text(load_before)} before the run"
        + (f", {loads_text(load_start)} after the build" if built else "")
        + f", {loads_text(load_after)} after it (the highest 1-minute figure between benchmarks {busiest:.2f},"
        f" the benchmarks' own work included). Other processes than the benchmarks kept {others_mean:.1f} of the"
        f" {cpus} CPUs busy on average while they ran, {others_most:.1f} at most during one benchmark.",
    ]
    # The load average counts tasks waiting for the disk too; the CPU figure is what other work took.
    if others_mean > 1.0 or others_most > 2.0:
        header += ["", "**The machine was not quiet**: other work ran beside the benchmarks. Each ratio pairs runs "
                       "of the same period, so the ratios hold up better than the absolute figures, which a quiet "
                       "period would give lower."]
    for note in args.note:
        header += ["", note]
    block = "\n".join(header + [""] + table(results, failures, groups, rounds, ctx.titles))
    print(block)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"command": command, "started": started.isoformat(), "finished": finished.isoformat(),
                       "machine": machine(), "load_before": load_before, "load_after": load_after,
                       "other_cpus_mean": others_mean, "other_cpus_per_benchmark": others,
                       "failures": {key: value for key, value in failures.items()}, "samples": samples_json}, f, indent=1)
    status = 1 if failures or reference_failed else 0
    if readme:
        try:
            write_readme(readme, block)
            log(f"wrote the table into {relative(readme)}")
        except (Failure, OSError) as error:
            log(f"figures.py: {error}")
            status = 1
    if status:
        log("figures.py: some benchmarks failed (see the rows marked failed)")
    return status


if __name__ == "__main__":
    sys.exit(main())
