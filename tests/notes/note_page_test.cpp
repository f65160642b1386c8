#include "core/notes/note_page.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/notes/note_page_detail.h"

namespace lumenote::notes {
namespace {

constexpr std::string_view kUrl = "https://www.example.com/explore/66a1b2c3";

bool same(const Result<XiaohongshuNote>& a, const Result<XiaohongshuNote>& b) {
  return a.has_value() == b.has_value() && (a ? *a == *b : a.error() == b.error());
}

std::string describe(const Result<XiaohongshuNote>& note) {
  // A title that ran on to the end of the page need not be shown whole.
  const auto shown = [](const std::string& text) { return "\"" + text.substr(0, 200) + "\""; };
  return note ? "title " + shown(note->title) + ", body " + shown(note->body) : note.error();
}

// parse_note_html, which must always agree with parsing the whole page.
Result<XiaohongshuNote> parse(std::string_view page) {
  auto note = parse_note_html(kUrl, page);
  const auto whole = detail::parse_whole_note_page(kUrl, page);
  EXPECT_TRUE(same(note, whole)) << describe(note) << " but the whole page gives "
                                 << describe(whole);
  return note;
}

struct TextCase {
  std::string_view page;
  std::string_view expected;
};

TEST(NotePage, TitleComesFromSharingMetadataThenTheDocumentTitle) {
  const TextCase cases[] = {
      // Selector order wins over document order.
      {R"(<meta name="twitter:title" content="推特标题"><meta property="og:title" content="开放标题">)",
       "开放标题"},
      {R"(<meta name="twitter:title" content="推特标题"><title>文档标题</title>)", "推特标题"},
      {"<title>A &amp; B <b>粗体</b></title>", "A & B <b>粗体</b>"},
      {"<body><svg><title>图标</title></svg><title>文档标题</title>", "文档标题"},
      {R"(<template><meta property="og:title" content="模板"><title>模板</title></template>)"
       "<title>文档标题</title>",
       "文档标题"},
      // A meta element without "content" sends the lookup on to the next selector, never to a
      // later element of the same selector.
      {R"(<meta property="og:title"><meta name="twitter:title" content="推特标题">)", "推特标题"},
      {R"(<meta property="og:title"><meta property="og:title" content="第二个"><title>文档标题</title>)",
       "文档标题"},
      // Attribute values compare exactly; attribute names are lower-cased by the parser.
      {R"(<meta property="OG:TITLE" content="大写"><title>文档标题</title>)", "文档标题"},
      {R"(<meta PROPERTY="og:title" CONTENT="名字">)", "名字"},
      // Of repeated attributes the first counts, as in a browser.
      {R"(<meta property="og:title" content="第一" content="第二">)", "第一"},
      {R"(<meta property="x" property="og:title" content="不是"><title>文档标题</title>)", "文档标题"},
      {R"(<meta property="og:title" content="A&amp;B &lt;3 &#x4E2D;&#25991;">)", "A&B <3 中文"},
      {"<meta property=\"og:title\" content=\" \t名字\n  和　空白 \">", "名字 和 空白"},
      // The site-name suffixes, each as often as it repeats, in a fixed order.
      {R"(<meta property="og:title" content="名字 - 小红书">)", "名字"},
      {R"(<meta property="og:title" content="名字 - 小红书 - 小红书">)", "名字"},
      {R"(<meta property="og:title" content="名字_小红书 - 小红书">)", "名字"},
      {R"(<meta property="og:title" content="名字 - 小红书_小红书">)", "名字 - 小红书"},
      {R"(<meta property="og:title" content="名字 | 小红书">)", "名字"},
      {R"(<meta property="og:title" content="名字 - 小红书 ">)", "名字 - 小红书"},
      {"<meta property=\"og:title\" content=\"名字 - 小红书\n\">", "名字 - 小红书"},
      {"<title>名字_小红书</title>", "名字"},
      // An empty meta title is used as it is; the document title is not consulted.
      {R"(<meta property="og:title" content=""><title>文档标题</title><meta name="description" content="正文">)",
       ""},
      // Sharing metadata written with name=: its title only when nothing above gives one.
      {R"(<meta name="og:title" content="名字 #标签 - 小红书"><meta name="description" content="正文">)",
       "名字 #标签"},
      {R"(<meta name="og:title" content="名字"><title>文档标题 - 小红书</title>)", "文档标题"},
      {R"(<meta name="og:title" content="名字"><meta name="twitter:title" content="推特标题">)", "推特标题"},
      {R"(<meta name="og:title" content="名字"><meta property="og:title" content="开放标题">)", "开放标题"},
      {R"(<meta property="og:title"><meta name="og:title" content="名字">)", "名字"},
      {R"(<meta property="og:title" content=""><meta name="og:title" content="名字"><meta name="description" content="正文">)",
       ""},
      {R"(<title></title><meta name="og:title" content="名字"><meta name="description" content="正文">)", ""},
      {R"(<meta name="og:title"><meta name="og:title" content="第二个"><meta name="description" content="正文">)",
       ""},
      {R"(<meta name="OG:TITLE" content="大写"><meta name="description" content="正文">)", ""},
  };
  for (const auto& [page, title] : cases) {
    SCOPED_TRACE(page);
    const auto note = parse(page);
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(note->title, title);
  }
}

TEST(NotePage, BodyComesFromTheDescriptionMetadata) {
  const TextCase cases[] = {
      {R"(<meta name="twitter:description" content="推特"><meta name="description" content="描述">)"
       R"(<meta property="og:description" content="开放">)",
       "开放"},
      {R"(<meta name="twitter:description" content="推特"><meta name="description" content="描述">)",
       "描述"},
      {R"(<meta name="twitter:description" content="推特">)", "推特"},
      {R"(<meta property="og:description"><meta property="og:description" content="第二个">)"
       R"(<meta name="description" content="描述">)",
       "描述"},
      {"<meta name=\"description\" content=\"  第一行\n\t第二行　第三行&nbsp;第四行\r\n\">",
       "第一行 第二行 第三行 第四行"},
      {R"(<meta name="description" content="正文 - 小红书">)", "正文 - 小红书"},
      // The description order stays: older pages held the platform's slogan in og:description
      // written with name=, and the note's text in the plain description.
      {R"(<meta name="og:description" content="2 亿人的生活经验，都在小红书">)"
       R"(<meta name="description" content="笔记正文">)",
       "笔记正文"},
  };
  for (const auto& [page, body] : cases) {
    SCOPED_TRACE(page);
    const auto note = parse(page);
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(note->body, body);
    EXPECT_EQ(note->title, "");
  }
}

TEST(NotePage, FailsWithoutTitleOrBody) {
  const std::string_view cases[] = {
      "",
      "<html><head></head><body><p>只有段落</p><script>var t = 1;</script></body></html>",
      "<svg><title>图标</title></svg>",
      "<template><title>模板</title></template>",
      R"(<meta property="og:title" content="  "><meta name="description" content="&#9;">)",
      "<title> - 小红书</title>",
      R"(<meta property="OG:DESCRIPTION" content="x"><meta name="Description" content="x">)"
      R"(<meta name="twitter:Description" content="x"><meta property="og:Title" content="x">)",
  };
  for (const std::string_view page : cases) {
    SCOPED_TRACE(page);
    const auto note = parse(page);
    ASSERT_FALSE(note) << note->title << " / " << note->body;
    EXPECT_EQ(note.error(), kNoTitleOrBodyMessage);
  }
}

// A page cut inside a tag's name, after text that began with blanks before the head, once
// made the HTML library copy overlapping memory (caught by the address sanitizer).
TEST(NotePage, ReadsAPageCutInsideATagName) {
  const std::string blanks(40, ' ');
  struct Case {
    std::string page;
    std::string_view title;  // empty: no note
    std::string_view body;
  };
  const Case cases[] = {
      {"           t<t\xff\xff\xa0", "", ""},
      {"<!DOCTYPE html>" + blanks + "正文<diiiiiiiiiiiiiv", "", ""},
      {"<!-- 注释 -->" + blanks + "正文 #话题<imgggggggggggg", "", ""},
      {"<html>" + blanks + "x</diiiiiiiiiiiiiv", "", ""},
      {R"(<meta name="description" content="正文 #话题">)" + blanks + "x<imgggggggggggg", "", "正文 #话题"},
      {"<title>标题 <bold", "标题 <bold", ""},
      {"<title>标题</title>" + blanks + "x<a<b<c", "标题", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const auto note = parse(c.page);
    if (c.title.empty() && c.body.empty()) {
      ASSERT_FALSE(note) << describe(note);
      EXPECT_EQ(note.error(), kNoTitleOrBodyMessage);
      continue;
    }
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(note->title, c.title);
    EXPECT_EQ(note->body, c.body);
  }
}

TEST(NotePage, StandInPagesOfThePlatformAreNoNote) {
  struct Case {
    std::string_view page;
    bool note;
  };
  const Case cases[] = {
      {"<title>小红书 - 你访问的页面不见了</title>", false},
      {"<title>小红书 - 你的生活指南</title>", false},
      {"<title>安全验证</title>", false},
      {"<title>安全验证 - 小红书</title>", false},
      {R"(<meta name="og:title" content="小红书 - 你的生活指南 - 小红书">)", false},
      {R"(<meta name="description" content="2 亿人的生活经验，都在小红书">)", false},
      {R"(<meta name="description" content="3 亿人的生活经验，都在小红书">)", false},
      {R"(<meta name="description" content="3亿人的生活经验，都在小红书">)", false},
      {"<meta property=\"og:description\" content=\" 12 亿人的生活经验，都在小红书\n\">", false},
      {R"(<title>小红书 - 你的生活指南</title><meta name="description" content="3 亿人的生活经验，都在小红书">)",
       false},
      {R"(<meta name="og:title" content="小红书 - 你的生活指南"><meta name="og:description" content="x">)"
       R"(<meta name="description" content="2 亿人的生活经验，都在小红书">)",
       false},
      {R"(<title>安全验证</title><meta name="description" content="小红书 - 你访问的页面不见了">)", false},
      // Notes that merely quote those texts, or carry one of them beside their own text.
      {R"(<title>我的笔记 - 小红书</title><meta name="description" content="都说“3 亿人的生活经验，都在小红书”，今天分享 #日常">)",
       true},
      {R"(<meta name="description" content="3 亿人的生活经验，都在小红书！">)", true},
      {R"(<meta name="description" content="亿人的生活经验，都在小红书">)", true},
      {R"(<meta name="description" content="3  4 亿人的生活经验，都在小红书">)", true},
      {R"(<title>小红书 - 你的生活指南</title><meta name="description" content="真正的笔记正文">)", true},
      {R"(<title>安全验证码收不到怎么办</title><meta name="description" content="2 亿人的生活经验，都在小红书">)",
       true},
  };
  for (const auto& [page, is_note] : cases) {
    SCOPED_TRACE(page);
    const auto note = parse(page);
    if (is_note) {
      EXPECT_TRUE(note) << note.error();
    } else {
      ASSERT_FALSE(note) << note->title << " / " << note->body;
      EXPECT_EQ(note.error(), kNoTitleOrBodyMessage);
    }
  }
}

TEST(NotePage, BuildsTheWholeRecord) {
  struct Case {
    std::string_view source_url;
    std::string_view page;
    XiaohongshuNote expected;
  };
  const Case cases[] = {
      {kUrl,
       "<!doctype html><html><head><meta charset=utf-8>"
       R"(<meta property="og:title" content="海边一日 #旅行 - 小红书">)"
       R"(<meta property="og:description" content="去了海边。 #旅行[话题]# #海边， #旅行 #">)"
       "<title>别的标题</title></head><body><h1>页面正文不读</h1></body></html>",
       {std::string(kUrl), "海边一日 #旅行", "去了海边。 #旅行[话题]# #海边， #旅行 #",
        {"旅行", "旅行[话题]#", "海边"}}},
      // The title's last tag and the body's first stay apart.
      {"https://example.com/a?q=%E4%B8%AD&x=中 \xff#frag",
       R"(<meta property="og:title" content="#一"><meta name="description" content="#二">)",
       {"https://example.com/a?q=%E4%B8%AD&x=中 \xff#frag", "#一", "#二", {"一", "二"}}},
      // A body without usable tags is still a note.
      {"", R"(<meta name="description" content="#！，">)", {"", "", "#！，", {}}},
      // A page whose only title is og:title written with name=: its hashtags count too.
      {kUrl,
       R"(<head><meta name="og:title" content="海边一日 #旅行 - 小红书">)"
       R"(<meta name="og:description" content="2 亿人的生活经验，都在小红书">)"
       R"(<meta name="description" content="去了海边。 #海边"></head><body><p>正文</p></body>)",
       {std::string(kUrl), "海边一日 #旅行", "去了海边。 #海边", {"旅行", "海边"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const auto note = parse_note_html(c.source_url, c.page);
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(*note, c.expected);
  }
}

// Plenty of body after the head (parse_note_html parses prefixes on their own only while at
// most half the page), with metadata of its own (unless `body_metadata` is empty) that counts
// only where the head leaves a lookup open.
std::string with_long_body(std::string_view start,
                           std::string_view body_metadata =
                               R"(<div><meta property="og:title" content="正文标题">)"
                               R"(<meta name="twitter:title" content="正文推特">)"
                               R"(<meta property="og:description" content="正文开放">)"
                               R"(<meta name="description" content="正文描述">)"
                               R"(<meta name="twitter:description" content="正文推特描述">)"
                               "<title>正文文档标题</title></div>") {
  std::string page(start);
  page += body_metadata;
  while (page.size() < 40 * 1024) {
    page += "<div class=\"c\"><p>一段很长的正文，&amp; 更多文字。</p></div>\n";
  }
  return page + "</body></html>";
}

struct ReadingCase {
  std::string page;
  std::string_view title;
  std::string_view body;
};

// The first prefix of the page parsed on its own: from one byte up, odd sizes, and
// parse_note_html's own.
constexpr std::size_t kFirstPrefixes[] = {1, 7, 64, 16 * 1024};

// Reads every case's page starting from prefixes of every size and requires the expected
// note, the same as from the whole page, and that the reading stopped before the end of the
// page exactly when `stops_early`.
void expect_readings(std::span<const ReadingCase> cases, bool stops_early) {
  for (const auto& [page, title, body] : cases) {
    SCOPED_TRACE(page.substr(0, 400));
    const auto whole = detail::parse_whole_note_page(kUrl, page);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole,
              (XiaohongshuNote{std::string(kUrl), std::string(title), std::string(body), {}}));
    EXPECT_TRUE(same(parse_note_html(kUrl, page), whole));
    for (const std::size_t first_prefix : kFirstPrefixes) {
      SCOPED_TRACE(first_prefix);
      const auto reading = detail::read_note_page(kUrl, page, first_prefix);
      EXPECT_TRUE(same(reading.note, whole)) << describe(reading.note);
      EXPECT_EQ(reading.parsed < page.size(), stops_early) << reading.parsed;
    }
  }
}

TEST(NotePage, StopsParsingOnceTheHeadSettlesEveryLookup) {
  const ReadingCase cases[] = {
      {with_long_body(R"(<!doctype html><html><head><meta property="og:title" content="头标题">)"
                      R"(<meta property="og:description" content="头描述"></head><body>)"),
       "头标题", "头描述"},
      // Each selector's first match is in the head; those without "content" pass on.
      {with_long_body(R"(<head><meta property="og:title"><meta name="twitter:title" content="头推特">)"
                      R"(<meta property="og:description"><meta name="description" content="头描述">)"
                      "</head><body>"),
       "头推特", "头描述"},
      // Every selector matched without content: no meta title but the head's document title,
      // and no description.
      {with_long_body(R"(<head><meta property="og:title"><meta name="twitter:title">)"
                      R"(<title>头文档标题</title><meta property="og:description">)"
                      R"(<meta name="description">)"
                      R"(<meta name="twitter:description"></head><body>)"),
       "头文档标题", ""},
      // An empty meta title is the answer; no title element is needed.
      {with_long_body(R"(<head><meta property="og:title" content="">)"
                      R"(<meta property="og:description" content="头描述"></head><body>)"),
       "", "头描述"},
      // A meta between </head> and <body> still goes into the head.
      {with_long_body(R"(<head><meta property="og:title" content="头标题"></head>)"
                      "\n<meta property=\"og:description\" content=\"头后描述\">\n<body>"),
       "头标题", "头后描述"},
      // Comments and white space around and between the parts.
      {with_long_body("<!-- a --> \n<!doctype html>\n<!-- b --><html> <!-- c --> <head> "
                      "<!-- d -->\n"
                      R"(<meta property="og:title" content="头标题"> <!-- e --> )"
                      R"(<meta property="og:description" content="头描述">  </head> <!-- f -->)"
                      "\n<body>"),
       "头标题", "头描述"},
      // Neither head nor body tags: the first body content makes both.
      {with_long_body(R"(<meta property="og:title" content="头标题">)"
                      R"(<meta property="og:description" content="头描述">正文)"),
       "头标题", "头描述"},
      // A template's contents are not the head's, and the real metadata is there too.
      {with_long_body(R"(<head><template><meta property="og:title" content="模板"></template>)"
                      R"(<meta property="og:title" content="头标题">)"
                      R"(<meta property="og:description" content="头描述"></head><body>)"),
       "头标题", "头描述"},
      // An SVG element ends the head too.
      {with_long_body(R"(<meta property="og:title" content="头标题">)"
                      R"(<meta property="og:description" content="头描述">)"
                      "<svg><title>图标</title></svg>"),
       "头标题", "头描述"},
  };
  expect_readings(cases, true);
}

TEST(NotePage, ParsesOnWhenTheBodyMayDecide) {
  const ReadingCase cases[] = {
      // og:title only in the body.
      {with_long_body(R"(<head><meta property="og:description" content="头描述"></head><body>)"),
       "正文标题", "头描述"},
      // og:title in the head without content, twitter:title only in the body.
      {with_long_body(R"(<head><meta property="og:title">)"
                      R"(<meta property="og:description" content="头描述"></head><body>)"),
       "正文推特", "头描述"},
      // A description in the head, but og:description, the first selector, in the body.
      {with_long_body(R"(<head><meta property="og:title" content="头标题">)"
                      R"(<meta name="description" content="头描述"></head><body>)"),
       "头标题", "正文开放"},
      // A document title in the head is not enough while the body may hold a meta title.
      {with_long_body(R"(<head><title>头文档标题</title>)"
                      R"(<meta property="og:description" content="头描述"></head><body>)"),
       "正文标题", "头描述"},
      // The head's metadata inside a template does not count; the body's does.
      {with_long_body(R"(<head><template><meta property="og:title" content="模板">)"
                      R"(<meta property="og:description" content="模板"></template></head><body>)"),
       "正文标题", "正文开放"},
      // The document title only in the body, after every meta title matched without content.
      {R"(<head><meta property="og:title"><meta name="twitter:title">)"
       R"(<meta property="og:description" content="头描述"></head><body><p>正文</p>)"
       "<title>正文文档标题</title></body>",
       "正文文档标题", "头描述"},
      // The form of the platform's pages: sharing metadata written with name=. Its title is
      // read after the document title and the property= lookups, any of which the body may hold.
      {with_long_body(R"(<head><meta name="og:title" content="头名字">)"
                      R"(<meta name="description" content="头描述"></head><body>)",
                      ""),
       "头名字", "头描述"},
      {with_long_body(R"(<head><meta name="og:title" content="头名字"><title>头文档标题 - 小红书</title>)"
                      R"(<meta name="og:description" content="头开放"><meta name="description" content="头描述">)"
                      "</head><body>",
                      ""),
       "头文档标题", "头描述"},
      {with_long_body(R"(<head><meta name="og:title" content="头名字">)"
                      R"(<meta name="description" content="头描述"></head><body>)",
                      "<div><title>正文文档标题</title></div>"),
       "正文文档标题", "头描述"},
      {with_long_body(R"(<head><meta name="og:title" content="头名字"><title>头文档标题</title>)"
                      R"(<meta name="description" content="头描述"></head><body>)",
                      R"(<div><meta name="twitter:title" content="正文推特"></div>)"),
       "正文推特", "头描述"},
      // Pages that never make a body: a frameset, with metadata after it ignored ...
      {R"(<head><meta property="og:title" content="头标题"></head><frameset><frame src="a">)"
       R"(<meta property="og:description" content="框架后"></frameset><noframes><p>x</p></noframes>)",
       "头标题", ""},
      // ... metadata alone without head or body tags ...
      {R"(<meta property="og:title" content="头标题"><meta property="og:description" content="头描述">)",
       "头标题", "头描述"},
      // ... and a template in the head left open, holding all that follows.
      {R"(<head><meta property="og:title" content="头标题"><template><body><p>模板</p>)"
       R"(<meta property="og:description" content="模板">)",
       "头标题", ""},
  };
  expect_readings(cases, false);
}

// A prefix may end anywhere: in a tag, an attribute value, a character reference, a comment,
// a UTF-8 sequence, a title's end tag or the body tag. Each page is read starting from a prefix
// of every length (a tail of body text makes the page long enough to try each on its own).
TEST(NotePage, ReadsTheSameWhereverAPrefixEnds) {
  struct Case {
    std::string_view start;
    bool settles;  // in the head, so that long enough prefixes end the reading
  };
  const Case cases[] = {
      {"<!DOCTYPE html><html lang=\"zh\"><head><!-- 注释 -->"
      R"(<meta property="og:title" content="海边&amp;日落 #旅行&#x4E2D; - 小红书">)"
      R"(<meta name='description' content=描述😀><meta property="og:description" content="开放描述 #海边">)"
      "<title>文档 标题</title><style>p{}</style></head>\n<body class=\"x\"><p>正文</p>",
       true},
      {R"(<meta property="og:title"><meta name="twitter:title">)"
       "<template><title>模板</title></template>"
      R"(<title>头 &lt;文档&#62;</title><meta property="og:description"><meta name="description">)"
      R"(<meta name="twitter:description"><textarea>文本</textarea>)",
       true},
      {R"(<meta property="og:title"><template><meta name="twitter:title" content="模板"></template>)"
      "<title>头 &lt;文档&gt;</title><svg><title>图标</title></svg>"
      R"(<meta name="twitter:title" content="正文推特 😀"><meta name="description" content="描述">)",
       false},
      {"<html><head><meta property=og:title content=\"é\xcc\x81\"></head><frameset></frameset>",
       false},
      // The settling attribute's name spelled in capitals still settles.
      {"<head><META PROPERTY=\"og:title\" CONTENT=\"标\"><meta PrOpErTy=\"og:description\" "
       "content=\"述\"></head><body>",
       true},
      // The parser takes a byte order mark for text, which starts the body before the head.
      {"\xef\xbb\xbf<head><meta property=\"og:title\" content=\"标\">"
       "<meta property=\"og:description\" content=\"述\"></head><body>",
       false},
  };
  for (const auto& [start, settles] : cases) {
    std::string page(start);
    while (page.size() < 2 * start.size() + 16) page += "<p>尾巴</p>";
    SCOPED_TRACE(page);
    const auto whole = detail::parse_whole_note_page(kUrl, page);
    ASSERT_TRUE(whole) << whole.error();
    std::size_t early_stops = 0;
    for (std::size_t first_prefix = 1; first_prefix <= page.size(); ++first_prefix) {
      const auto reading = detail::read_note_page(kUrl, page, first_prefix);
      EXPECT_TRUE(same(reading.note, whole)) << first_prefix << ": " << describe(reading.note);
      if (reading.parsed < page.size()) ++early_stops;
    }
    EXPECT_EQ(early_stops > 0, settles) << early_stops;
  }
}

TEST(NotePage, CollectsEachHashtagOnceInOrder) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"#A #B， #A", {"A", "B"}},
      {"##A", {"A"}},
      {"# #！， #。", {}},
      {"word#tag", {}},
      {"＃全角", {}},
      {"#A#B", {"A#B"}},
      {"#旅行[话题]# 去海边", {"旅行[话题]#"}},
      {"#a #A", {"a", "A"}},
      {"#问号? #叹号! #句号. #逗号, #句号。 #问号？ #叹号！", {"问号", "叹号", "句号", "逗号"}},
      {"#甲\u3000#乙\u00a0#丙\n#丁", {"甲", "乙", "丙", "丁"}},
      {"#C++ #under_score #😀", {"C++", "under_score", "😀"}},
  };
  for (const auto& [text, tags] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(collect_hashtags(text), tags);
  }
}

TEST(NotePage, WritesTheRecordAsJson) {
  const std::pair<XiaohongshuNote, std::string_view> cases[] = {
      {{"https://example.com/n?a=1&b=\"2\"", "标题 😀", "第一行 \\ 第二行", {"旅行", "海边"}},
       R"({"source_url":"https://example.com/n?a=1&b=\"2\"","title":"标题 😀",)"
       R"("body":"第一行 \\ 第二行","hashtags":["旅行","海边"]})"},
      {{"", "", "正文", {}}, R"({"source_url":"","title":"","body":"正文","hashtags":[]})"},
  };
  for (const auto& [note, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(json::to_json(note), expected);
  }
}

TEST(NotePage, ParsesOnManyThreadsAtOnce) {
  const std::string pages[] = {
      R"(<meta property="og:title" content="一 #甲"><template><title>x</title></template>)",
      R"(<title>二 - 小红书</title><meta name="description" content="正文 #乙">)",
      "<p>没有标题</p>",
  };
  std::vector<Result<XiaohongshuNote>> expected;
  for (const std::string& page : pages) expected.push_back(parse(page));
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const std::size_t i = (t + static_cast<std::size_t>(round)) % std::size(pages);
        const auto note = parse(pages[i]);
        const bool same = note.has_value() == expected[i].has_value() &&
                          (note ? *note == *expected[i] : note.error() == expected[i].error());
        if (!same) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

}  // namespace
}  // namespace lumenote::notes
