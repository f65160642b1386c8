#!/usr/bin/python3
"""The note page lookups of src/core/notes/note_page.cpp done with Python lxml (Debian's
python3-lxml, hence /usr/bin/python3), timed per page: the same parse of the whole page, the
same lookups in the same order with the same fallbacks, the same white-space cleaning and
hashtags. The yardstick for bench/note_parse_bench.cpp.

Usage: bench/note_parse_lxml.py [--iterations N] [--name-metadata] [--size BYTES]
                                [--metadata-in-body] [--json] [page.html]
Without a page it uses the one bench/note_page_gen.py makes with the same options (the same
bytes). As the C++
benchmark, it times parses in a loop ("warm") and with freed memory returned to the system
before each parse ("cold"). --json prints the figures, unrounded, as one JSON object instead
(bench/figures.py reads it).
"""

import argparse
import ctypes
import json
import os
import re
import statistics
import sys
import time

import lxml.html
from lxml import etree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

NO_TITLE_OR_BODY = "没有从公开页面识别到标题和正文，请改为粘贴笔记正文。"
# The selectors as XPath: first element in document order, template contents left out.
NOT_IN_TEMPLATE = "[not(ancestor::template)]"
TITLE_LOOKUPS = [etree.XPath(f"(//meta[@property='og:title']{NOT_IN_TEMPLATE})[1]"),
                 etree.XPath(f"(//meta[@name='twitter:title']{NOT_IN_TEMPLATE})[1]")]
DESCRIPTION_LOOKUPS = [etree.XPath(f"(//meta[@property='og:description']{NOT_IN_TEMPLATE})[1]"),
                       etree.XPath(f"(//meta[@name='description']{NOT_IN_TEMPLATE})[1]"),
                       etree.XPath(f"(//meta[@name='twitter:description']{NOT_IN_TEMPLATE})[1]")]
# lxml keeps no namespaces for HTML, so an SVG or MathML title is told by its ancestors.
DOCUMENT_TITLE = etree.XPath("(//title[not(ancestor::template or ancestor::svg or ancestor::math)])[1]")
LAST_TITLE_LOOKUPS = [etree.XPath(f"(//meta[@name='og:title']{NOT_IN_TEMPLATE})[1]")]
STAND_IN = re.compile(r"小红书 - 你访问的页面不见了|小红书 - 你的生活指南|安全验证|[0-9]+ ?亿人的生活经验，都在小红书")
TITLE_SUFFIXES = [" - 小红书", "_小红书", " | 小红书"]
TRIM = "!,.?！，？。"
# Unicode's White_Space property, as lumenote::utf8::is_white_space.
WHITE_SPACE = "".join(map(chr, [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
                                0x2028, 0x2029, 0x202F, 0x205F, 0x3000]))
SPLIT = str.maketrans({c: " " for c in WHITE_SPACE})


def first_meta_content(doc, lookups):
    for lookup in lookups:
        found = lookup(doc)
        if found and found[0].get("content") is not None:
            return found[0].get("content")
    return None


def clean_text(text):
    return " ".join(p for p in text.translate(SPLIT).split(" ") if p)


def collect_hashtags(text):
    tags = []
    seen = set()
    for token in text.translate(SPLIT).split(" "):
        if not token.startswith("#"):
            continue
        tag = token.strip(TRIM).lstrip("#")
        if tag and tag not in seen:
            seen.add(tag)
            tags.append(tag)
    return tags


def parse_note_html(source_url, page):
    doc = lxml.html.document_fromstring(page, parser=lxml.html.HTMLParser(encoding="utf-8"))
    raw_title = first_meta_content(doc, TITLE_LOOKUPS)
    if raw_title is None:
        found = DOCUMENT_TITLE(doc)
        raw_title = "".join(found[0].itertext()) if found else None
    if raw_title is None:
        raw_title = first_meta_content(doc, LAST_TITLE_LOOKUPS)
    title = ""
    if raw_title is not None:
        for suffix in TITLE_SUFFIXES:
            while raw_title.endswith(suffix):
                raw_title = raw_title[: -len(suffix)]
        title = clean_text(raw_title)
    description = first_meta_content(doc, DESCRIPTION_LOOKUPS)
    body = clean_text(description) if description is not None else ""
    if all(not text or STAND_IN.fullmatch(text) for text in (title, body)):
        return None
    return {"source_url": source_url, "title": title, "body": body,
            "hashtags": collect_hashtags(title + "\n" + body)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("page", nargs="?")
    parser.add_argument("--iterations", type=int, default=20)
    parser.add_argument("--metadata-in-body", action="store_true",
                        help="without a page, make the one with the sharing metadata in the body")
    parser.add_argument("--name-metadata", action="store_true",
                        help="without a page, make one with og:* written with name=")
    parser.add_argument("--size", type=int, help="without a page, make one of this size")
    parser.add_argument("--json", action="store_true", help="print the figures as one JSON object")
    args = parser.parse_args()
    if args.page:
        with open(args.page, "rb") as f:
            page = f.read()
    else:
        import note_page_gen
        page = note_page_gen.page(args.metadata_in_body, args.name_metadata,
                                  args.size or note_page_gen.TARGET).encode()

    note = parse_note_html("https://www.example.com/explore/1", page)
    figures = {"lxml": ".".join(map(str, etree.LXML_VERSION[:3])),
               "libxml2": ".".join(map(str, etree.LIBXML_VERSION)), "bytes": len(page),
               "iterations": args.iterations, "note": note}
    if not args.json:
        print(json.dumps(note, ensure_ascii=False, separators=(",", ":")) if note else NO_TITLE_OR_BODY)
        print(f"lxml {etree.LXML_VERSION} / libxml2 {etree.LIBXML_VERSION}: {len(page)} bytes, "
              f"{args.iterations} iterations per run")
    libc = ctypes.CDLL("libc.so.6")
    # As note_parse_bench: glibc keeps freed memory for "warm" whatever the heap's layout.
    libc.mallopt(-3, 32 << 20)   # M_MMAP_THRESHOLD
    libc.mallopt(-1, 1 << 30)    # M_TRIM_THRESHOLD
    malloc_trim = libc.malloc_trim
    for name, cold in [("warm", False), ("cold", True)]:
        wall, cpu = [], []
        for _ in range(args.iterations):
            if cold:
                malloc_trim(0)
            w, c = time.perf_counter(), time.process_time()
            parse_note_html("https://www.example.com/explore/1", page)
            cpu.append(time.process_time() - c)
            wall.append(time.perf_counter() - w)
        figures[name] = {"cpu_median_ms": statistics.median(cpu) * 1e3, "cpu_min_ms": min(cpu) * 1e3,
                         "wall_median_ms": statistics.median(wall) * 1e3, "wall_min_ms": min(wall) * 1e3}
        if not args.json:
            print(f"{name}: per page CPU median {statistics.median(cpu) * 1e3:.1f} ms "
                  f"(min {min(cpu) * 1e3:.1f}), wall median {statistics.median(wall) * 1e3:.1f} ms "
                  f"(min {min(wall) * 1e3:.1f})")
    if args.json:
        print(json.dumps(figures, ensure_ascii=False))

if __name__ == "__main__":
    main()
