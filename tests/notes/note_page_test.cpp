#include "core/notes/note_page.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumenote::notes {
namespace {

constexpr std::string_view kUrl = "https://www.example.com/explore/66a1b2c3";

Result<XiaohongshuNote> parse(std::string_view page) { return parse_note_html(kUrl, page); }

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const auto note = parse_note_html(c.source_url, c.page);
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(*note, c.expected);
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
