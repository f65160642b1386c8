#!/usr/bin/env python3
"""Writes bench/data/realistic_urls.txt: a few hundred https URLs shaped like the ones the
desktop client sees (page links, API calls, share links, redirects). The seed is fixed so the
benchmark input only changes when this script does.

Usage: bench/gen_realistic_urls.py [count] > bench/data/realistic_urls.txt
"""

import random
import sys
import urllib.parse

SEED = 20240611

HOSTS = [
    "app.example.com", "www.example.com", "api.example.com", "cdn.example.net",
    "static.assets.example.org", "docs.example.io", "auth.example.com", "files.example.com",
    "eu-west-1.storage.example.com", "share.example.app", "status.example.com",
    "login.partner-example.co.uk", "media.example.tv", "search.example.com",
    "UPDATES.Example.COM", "Blog.Example.org", "127.0.0.1", "192.168.1.20", "[::1]",
    "localhost", "notes.example.dev", "a.b.c.d.example.com",
]
# Internationalized hosts: a small share, as in real traffic.
IDN_HOSTS = [
    "b\u00fccher.example", "m\u00fcnchen.example.de", "\u4f8b\u3048.example.jp",
    "xn--bcher-kva.example", "caf\u00e9.example.fr", "\u043f\u0440\u0438\u043c\u0435\u0440.example",
]
WORDS = [
    "notes", "shared", "users", "v1", "v2", "api", "documents", "search", "assets", "images",
    "2024", "settings", "profile", "team", "projects", "inbox", "archive", "export", "share",
    "workspace", "pages", "blocks", "attachments", "thumbnails", "oauth", "callback", "login",
]
EXTENSIONS = ["", "", "", ".html", ".json", ".png", ".js", ".css", ".pdf", ".svg"]
QUERY_KEYS = [
    "q", "page", "sort", "utm_source", "utm_medium", "utm_campaign", "ref", "lang", "id",
    "token", "redirect_uri", "state", "filter", "limit", "offset", "view",
]
QUERY_VALUES = [
    "1", "20", "desc", "newsletter", "email", "spring sale", "caf\u00e9 cr\u00e8me", "en-US",
    "a1b2c3d4", "https://app.example.com/callback?x=1", "name:\"meeting notes\"", "50",
    "\u00fcber alles", "tag:work & life", "100%", "x+y=z",
]
FRAGMENTS = ["top", "section-2", "comments", "L10-L20", "/route/inner", "heading:intro", "\u00e9t\u00e9"]


def slug(rng):
    words = rng.sample(WORDS, rng.randint(1, 3))
    return "-".join(words)


def path(rng):
    segments = []
    for _ in range(rng.randint(0, 5)):
        kind = rng.random()
        if kind < 0.55:
            segments.append(rng.choice(WORDS))
        elif kind < 0.75:
            segments.append(str(rng.randint(1, 10**rng.randint(1, 9))))
        elif kind < 0.9:
            segments.append(slug(rng))
        else:
            segments.append("%x" % rng.getrandbits(64))
    text = "/" + "/".join(segments)
    if segments and rng.random() < 0.5:
        text += rng.choice(EXTENSIONS)
    elif segments and rng.random() < 0.2:
        text += "/"
    if rng.random() < 0.04:
        text += "/../" + rng.choice(WORDS)  # a few dot segments, as in hand-made links
    if rng.random() < 0.05:
        text += "/caf\u00e9 menu"  # raw non-ASCII and space, escaped by the parser
    return text


def query(rng):
    pairs = []
    for key in rng.sample(QUERY_KEYS, rng.randint(1, 4)):
        value = rng.choice(QUERY_VALUES)
        # Most links arrive already escaped; some carry raw text the parser must escape.
        if rng.random() < 0.8:
            value = urllib.parse.quote(value, safe="")
        pairs.append(key + "=" + value)
    return "?" + "&".join(pairs)


def url(rng):
    host = rng.choice(IDN_HOSTS) if rng.random() < 0.04 else rng.choice(HOSTS)
    text = "https://"
    if rng.random() < 0.03:
        text += rng.choice(["user", "john.doe", "svc"]) + ":" + rng.choice(["secret", "p%40ss"]) + "@"
    text += host
    if rng.random() < 0.08:
        text += ":" + str(rng.choice([443, 8080, 8443, 3000, 9000]))
    text += path(rng)
    if rng.random() < 0.45:
        text += query(rng)
    if rng.random() < 0.15:
        text += "#" + rng.choice(FRAGMENTS)
    return text


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    rng = random.Random(SEED)
    out = sys.stdout.buffer
    for _ in range(count):
        out.write(url(rng).encode("utf-8") + b"\n")


if __name__ == "__main__":
    main()
