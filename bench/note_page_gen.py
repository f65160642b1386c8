#!/usr/bin/env python3
"""Writes a public note page as large as the client accepts (just under 3 MiB), shaped like the
real ones: a head full of preloads, scripts, styles and sharing metadata, and a body of nested
divs with Chinese text, comments, recommended-note cards, SVG icons, images and inline scripts
holding the page's JSON state. The seed is fixed, so the page only changes when this script does.

By default the sharing metadata is written with property= (og:*) and name= (twitter:*), as
the Open Graph rules have it. With --name-metadata it is written as the platform's pages
really carry it: og:* with name=, no twitter:* tags, a <title> in the head; and with
--size BYTES the page has that size (a real note page is about 62 KB), its head then smaller.
With --metadata-in-body the sharing metadata (not the title element) moves from the head to
the end of the body: the page on which the parser cannot stop after the head.

Usage: bench/note_page_gen.py [--name-metadata] [--size BYTES] [--metadata-in-body] [output.html]
(standard output without a path). The benchmarks (note_parse_bench, note_parse_lxml.py) import
page() or run this script.
"""

import argparse
import json
import random
import sys

SEED = 20240611
LIMIT = 3 * 1024 * 1024          # the largest page the client reads
TARGET = LIMIT - 64              # just under it

CDN = "https://fe-static.example-cdn.com"
IMG = "https://sns-img.example-cdn.com"

PHRASES = [
    "今天天气很好", "我们一起去海边散步", "傍晚的时候风很大", "这家咖啡店的拿铁很好喝", "推荐给大家",
    "周末去了一趟杭州", "西湖边的人特别多", "拍照一定要早点去", "路线我放在评论区了", "人均一百左右",
    "味道还可以", "服务很热情", "环境有点吵", "适合带小朋友", "停车不太方便", "地铁出站走五分钟",
    "夏天穿搭分享", "这条裙子是去年买的", "显瘦又舒服", "颜色很温柔", "搭配一双小白鞋",
    "第一次做红烧肉", "步骤其实很简单", "先焯水再炒糖色", "小火慢炖四十分钟", "出锅前撒点葱花",
    "学习打卡第三十天", "每天背五十个单词", "坚持下来真的有用", "书单在最后一张图",
    "租房避坑指南", "看房的时候注意采光", "合同一定要看清楚", "押金怎么退", "中介费可以谈",
]
PUNCT = ["，", "，", "。", "！", "～", "？", "、"]
TAGS = ["旅行", "海边", "日落", "周末去哪儿", "杭州旅行", "咖啡", "探店", "美食", "穿搭", "夏日穿搭",
        "家常菜", "红烧肉", "学习打卡", "英语", "租房", "生活记录", "摄影", "治愈系"]
NAMES = ["小鹿不迷路", "橘子汽水", "今天也要加油鸭", "阿七的日常", "山川与海", "momo", "Lynn_旅行中",
         "一只胖橘", "晚风", "小王同学", "吃货研究所", "cici"]

SVG_ICONS = [
    '<svg class="reds-icon" width="20" height="20" viewBox="0 0 24 24"><use xlink:href="#like"></use></svg>',
    '<svg class="reds-icon" width="24" height="24" viewBox="0 0 24 24" fill="none"><path d="M12 21.35'
    'l-1.45-1.32C5.4 15.36 2 12.28 2 8.5 2 5.42 4.42 3 7.5 3c1.74 0 3.41.81 4.5 2.09C13.09 3.81 14.76 3'
    ' 16.5 3 19.58 3 22 5.42 22 8.5c0 3.78-3.4 6.86-8.55 11.54L12 21.35z" fill="currentColor"/></svg>',
    '<svg width="16" height="16" viewBox="0 0 16 16"><circle cx="8" cy="8" r="7" stroke="#999" '
    'fill="none"/><path d="M5 8h6M8 5v6" stroke="#999"/><title>more</title></svg>',
    '<svg class="collect" width="24" height="24"><use xlink:href="#collect"></use></svg>',
]


def sentence(rng, n):
    return "".join(rng.choice(PHRASES) + rng.choice(PUNCT) for _ in range(n))


def text_with_tags(rng, n):
    text = sentence(rng, n)
    tags = " ".join("#" + t + ("[话题]#" if rng.random() < 0.5 else "") for t in rng.sample(TAGS, 3))
    return text + " " + tags


def hexid(rng, n=24):
    return "".join(rng.choice("0123456789abcdef") for _ in range(n))


def head(rng, title, desc, metadata_in_body=False, name_metadata=False, style_rules=900):
    """The head, and the sharing metadata to put at the end of the body when it is not in it."""
    out = ['<!DOCTYPE html>\n<html lang="zh-CN">\n<head>\n<meta charset="utf-8">\n',
           '<meta name="viewport" content="width=device-width,initial-scale=1,maximum-scale=1,'
           'user-scalable=no,viewport-fit=cover">\n',
           '<meta http-equiv="X-UA-Compatible" content="IE=edge">\n',
           '<meta name="referrer" content="no-referrer-when-downgrade">\n',
           '<meta name="format-detection" content="telephone=no">\n']
    for host in ["fe-static", "sns-img", "sns-video", "as", "t2", "apm-fe", "edith"]:
        out.append(f'<link rel="dns-prefetch" href="//{host}.example-cdn.com">\n')
    for i in range(24):
        out.append(f'<link rel="preload" as="script" href="{CDN}/formula-static/app/js/chunk-{i}.'
                   f'{hexid(rng, 8)}.js" crossorigin="anonymous">\n')
    for i in range(8):
        out.append(f'<link rel="stylesheet" href="{CDN}/formula-static/app/css/style-{i}.{hexid(rng, 8)}'
                   '.css">\n')
    rules = []
    for i in range(style_rules):
        rules.append(f'.c-{hexid(rng, 6)}{{display:flex;margin:{i % 17}px {i % 11}px;'
                     f'color:#{hexid(rng, 6)};font-size:{12 + i % 6}px}}')
    out.append("<style>" + "".join(rules) + "</style>\n")
    out.append("<script>window.__SSR__=true;window.__VERSION__=\"4.21.0\";"
               "(function(){var d=document.documentElement;d.className+=' js';"
               "if(window.innerWidth<960){d.className+=' narrow'}})();</script>\n")
    for i in range(16):
        out.append(f'<script src="{CDN}/formula-static/app/js/vendor-{i}.{hexid(rng, 8)}.js" defer '
                   'crossorigin="anonymous"></script>\n')
    out.append(f'<meta name="keywords" content="{",".join(TAGS[:8])}">\n')
    metadata_start = len(out)
    og = "name" if name_metadata else "property"
    out.append(f'<meta name="description" content="{desc}">\n')
    out.append('<meta name="og:type" content="article">\n')
    out.append(f'<meta {og}="og:title" content="{title} - 小红书">\n')
    out.append(f'<meta {og}="og:description" content="{desc}">\n')
    for i in range(4):
        out.append(f'<meta {og}="og:image" content="{IMG}/{hexid(rng)}!nd_dft_wlteh_webp_3">\n')
    out.append(f'<meta {og}="og:url" content="https://www.example.com/explore/{hexid(rng)}">\n')
    if not name_metadata:
        out.append('<meta name="twitter:card" content="summary_large_image">\n')
        out.append(f'<meta name="twitter:title" content="{title}">\n')
        out.append(f'<meta name="twitter:description" content="{desc}">\n')
    metadata = []
    if metadata_in_body:
        metadata, out[metadata_start:] = out[metadata_start:], []
    out.append(f"<title>{title} - 小红书</title>\n</head>\n")
    return "".join(out), "".join(metadata)


def header(rng):
    links = "".join(f'<a class="channel" href="/explore?channel_id={hexid(rng, 8)}">'
                    f'<span>{rng.choice(TAGS)}</span></a>' for _ in range(12))
    return ('<div id="app"><div class="layout limit-visit-width"><header class="mask-paper">'
            '<div class="header-container"><a class="logo" href="/">' + SVG_ICONS[2] + '</a>'
            '<div class="input-box"><input type="text" placeholder="搜索" class="search-input">'
            '<div class="search-icon">' + SVG_ICONS[0] + '</div></div>'
            f'<nav class="channel-list">{links}</nav></div></header>\n')


def note(rng, title, desc):
    imgs = "".join(f'<div class="swiper-slide"><img src="{IMG}/{hexid(rng)}!nd_dft_wlteh_webp_3" '
                   f'alt="" loading="lazy" width="1080" height="1440"></div>' for _ in range(9))
    return ('<div id="noteContainer" class="note-container"><div class="media-container">'
            f'<div class="swiper"><div class="swiper-wrapper">{imgs}</div></div></div>'
            '<div class="interaction-container"><div class="author-container"><div class="info">'
            f'<a href="/user/profile/{hexid(rng)}"><img class="avatar-item" src="{IMG}/avatar/'
            f'{hexid(rng)}"><span class="username">{rng.choice(NAMES)}</span></a></div></div>'
            f'<div class="note-scroller"><div class="note-content"><div id="detail-title" class="title">'
            f'{title}</div><div id="detail-desc" class="desc"><span class="note-text"><span>{desc}'
            '</span></span></div><div class="bottom-container"><span class="date">2024-06-11 浙江</span>'
            '</div></div>\n')


def comment(rng, depth=0):
    replies = ""
    if depth == 0 and rng.random() < 0.4:
        replies = ('<div class="reply-container"><div class="list-container">' +
                   "".join(comment(rng, 1) for _ in range(rng.randint(1, 3))) + "</div></div>")
    return (f'<div class="comment-item{" comment-item-sub" if depth else ""}" id="comment-{hexid(rng)}">'
            f'<div class="comment-inner-container"><div class="avatar"><a href="/user/profile/'
            f'{hexid(rng)}"><img class="avatar-item" src="{IMG}/avatar/{hexid(rng)}?imageView2/2/w/120"'
            f'></a></div><div class="right"><div class="author-wrapper"><div class="author">'
            f'<a class="name" href="/user/profile/{hexid(rng)}">{rng.choice(NAMES)}</a></div></div>'
            f'<div class="content"><span class="note-text"><span>{sentence(rng, rng.randint(1, 4))}'
            f'</span></span></div><div class="info"><div class="date"><span>{rng.randint(1, 12)}-'
            f'{rng.randint(1, 28)}</span><span class="location">上海</span></div><div class="interactions">'
            f'<div class="like"><span class="like-wrapper">{SVG_ICONS[rng.randrange(2)]}<span class="count">'
            f'{rng.randint(0, 999)}</span></span></div><div class="reply">{SVG_ICONS[3]}<span>回复</span>'
            f'</div></div></div></div></div>{replies}</div>\n')


def card(rng):
    return (f'<section class="note-item" data-index="{rng.randint(0, 500)}"><div class="footer-wrap">'
            f'<a class="cover" href="/explore/{hexid(rng)}"><img src="{IMG}/{hexid(rng)}!nc_n_webp_mw_1"'
            f' loading="lazy"><div class="top-wrapper"></div></a><div class="footer"><a class="title">'
            f'<span>{sentence(rng, 1)}</span></a><div class="author-wrapper"><a class="author" href='
            f'"/user/profile/{hexid(rng)}"><img class="author-avatar" src="{IMG}/avatar/{hexid(rng)}">'
            f'<span class="name">{rng.choice(NAMES)}</span></a><span class="like-wrapper">'
            f'{SVG_ICONS[1]}<span class="count">{rng.randint(0, 9999)}</span></span></div></div></div>'
            '</section>\n')


def state_script(rng, count):
    notes = []
    for _ in range(count):
        notes.append({
            "id": hexid(rng), "type": "normal", "title": sentence(rng, 1),
            "desc": text_with_tags(rng, rng.randint(2, 6)),
            "user": {"userId": hexid(rng), "nickname": rng.choice(NAMES),
                     "avatar": f"{IMG}/avatar/{hexid(rng)}"},
            "interactInfo": {"likedCount": str(rng.randint(0, 99999)), "collected": False,
                             "commentCount": str(rng.randint(0, 999))},
            "imageList": [{"urlDefault": f"{IMG}/{hexid(rng)}!nd_dft_wlteh_webp_3",
                           "width": 1080, "height": 1440} for _ in range(rng.randint(1, 4))],
            "tagList": [{"id": hexid(rng), "name": t, "type": "topic"} for t in rng.sample(TAGS, 3)],
            "time": 1718000000000 + rng.randint(0, 10**9), "ipLocation": "浙江",
        })
    data = json.dumps({"note": {"noteDetailMap": {n["id"]: {"note": n} for n in notes}}},
                      ensure_ascii=False, separators=(",", ":")).replace("/", "\\u002F")
    return f"<script>window.__INITIAL_STATE__={data}</script>\n"


def page(metadata_in_body=False, name_metadata=False, size=TARGET):
    rng = random.Random(SEED)
    title = "海边散步的一天 #旅行 #海边"
    desc = text_with_tags(rng, 8)
    # A small page has a small head: its style sheet is what makes the large head large.
    large = size > LIMIT // 2
    head_html, metadata = head(rng, title, desc, metadata_in_body, name_metadata,
                               style_rules=900 if large else 40)
    parts = [head_html, "<body>\n", header(rng), note(rng, title, desc),
             '<div class="comments-el"><div class="comments-container"><div class="total">共 1024 条评论</div>'
             '<div class="list-container">\n']
    tail = "</div></div></div></div></div></div></div>" + metadata + "</body>\n</html>\n"
    # Comments and cards, then inline state, in the proportions of a real page: about half
    # markup and a third script.
    sections = []
    target, size = size, size_of_frame(parts, tail)
    budget = target - size
    markup_budget = budget * 0.62
    used = 0
    while used < markup_budget * 0.5:
        s = comment(rng)
        sections.append(s)
        used += len(s.encode())
    sections.append('</div></div><div class="feeds-container">\n')
    while used < markup_budget:
        s = card(rng)
        sections.append(s)
        used += len(s.encode())
    sections.append("</div>\n")
    while True:
        s = state_script(rng, 20 if large else 2)
        if used + len(s.encode()) > budget:
            break
        sections.append(s)
        used += len(s.encode())
    # Fill the rest with a comment so the page has exactly the size asked for.
    filler = target - size - sum(len(s.encode()) for s in sections) - len("<!---->")
    sections.append("<!--" + "x" * max(filler, 0) + "-->")
    html = "".join(parts) + "".join(sections) + tail
    assert len(html.encode()) == target, len(html.encode())
    return html


def size_of_frame(parts, tail):
    return sum(len(p.encode()) for p in parts) + len(tail.encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?")
    parser.add_argument("--metadata-in-body", action="store_true")
    parser.add_argument("--name-metadata", action="store_true")
    parser.add_argument("--size", type=int, default=TARGET)
    args = parser.parse_args()
    paths = [args.output] if args.output else []
    data = page(args.metadata_in_body, args.name_metadata, args.size).encode()
    if paths:
        with open(paths[0], "wb") as f:
            f.write(data)
    else:
        sys.stdout.buffer.write(data)


if __name__ == "__main__":
    main()
