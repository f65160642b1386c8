#include "core/notes/share_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumenote::notes {
namespace {

struct ExtractCase {
  std::string_view text;
  std::optional<std::string_view> link;
};

TEST(ShareLink, FindsTheLinkInShareTexts) {
  const ExtractCase cases[] = {
      // Share texts as the platform's app writes them: words glued to the link after it.
      {"42 某某发布了一篇小红书笔记，快来看吧！ 😆 AbCdEf123 😆 http://xhslink.com/a/AbC123xyz，"
       "复制本条信息，打开【小红书】App查看精彩内容！",
       "http://xhslink.com/a/AbC123xyz"},
      {"标题 正文开头… http://xhslink.com/o/AbC123xyz 复制后打开【小红书】查看笔记！",
       "http://xhslink.com/o/AbC123xyz"},
      {"好看的标题 https://xhslink.com/a/abc 复制打开", "https://xhslink.com/a/abc"},
      // Links without a scheme, only when no token starts with one.
      {"看看 xhslink.com/m/AbC123xyz 吧", "https://xhslink.com/m/AbC123xyz"},
      {"看看 www.xiaohongshu.com/explore/abc，复制", "https://www.xiaohongshu.com/explore/abc"},
      {"rednote.com/explore/1", "https://rednote.com/explore/1"},
      {"xhslink.com/m/a https://other.example/x", "https://other.example/x"},
      {"xhslink.com", std::nullopt},       // no "/" after the domain
      {"xhslink.community/x", std::nullopt},
      {"sub.xhslink.com/x", std::nullopt},  // only the names and "www." and a name
      {"(xhslink.com/x", std::nullopt},
      // Trimming: a run of the trim set at the end; other punctuation stays.
      {"https://xhslink.com/a/x）。", "https://xhslink.com/a/x"},
      {"https://xhslink.com/a/x.,)]", "https://xhslink.com/a/x"},
      {"https://xhslink.com/a/x】", "https://xhslink.com/a/x"},
      {"https://xhslink.com/a/x!", "https://xhslink.com/a/x!"},
      {"https://xhslink.com/a/x?y=1&z=(2)", "https://xhslink.com/a/x?y=1&z=(2"},
      {"https://xhslink.com/a/b.c/d", "https://xhslink.com/a/b.c/d"},
      // Splitting at every kind of Unicode white space.
      {"标题\u3000https://xhslink.com/a/x\u00A0复制", "https://xhslink.com/a/x"},
      {"标题\u2003https://xhslink.com/a/x\u2029", "https://xhslink.com/a/x"},
      {"\thttps://xhslink.com/a/x\r\n", "https://xhslink.com/a/x"},
      // Only a token that begins with the exact scheme is a candidate.
      {"（https://xhslink.com/a/x）", std::nullopt},
      {"HTTPS://xhslink.com/a/x", std::nullopt},
      {"Https://xhslink.com/a/x", std::nullopt},
      {"\"https://xhslink.com/a/x\"", std::nullopt},
      {"https://", "https://"},
      {"http://", "http://"},
      {"http:/", std::nullopt},
      {"", std::nullopt},
      {" \u3000\t ", std::nullopt},
      // The first candidate wins, even a foreign one.
      {"https://evil.example/a https://xhslink.com/a/x", "https://evil.example/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto link = extract_public_note_url(c.text);
    if (c.link) {
      ASSERT_TRUE(link.has_value());
      EXPECT_EQ(*link, *c.link);
    } else {
      EXPECT_FALSE(link.has_value()) << *link;
    }
  }
}

struct AcceptCase {
  std::string_view text;
  std::string_view outcome;  // the URL to request, or the message
};

TEST(ShareLink, AcceptsOnlyHttpsLinksOnThePlatformsDomains) {
  const AcceptCase cases[] = {
      {"https://xhslink.com/a/x", "https://xhslink.com/a/x"},
      {"https://xhslink.cn/a/x", "https://xhslink.cn/a/x"},
      {"https://www.xiaohongshu.com/explore/1", "https://www.xiaohongshu.com/explore/1"},
      {"https://a.b.c.rednote.com/", "https://a.b.c.rednote.com/"},
      {"https://XHSLINK.com/A", "https://xhslink.com/A"},
      {"https://Www.XiaoHongShu.COM/x", "https://www.xiaohongshu.com/x"},
      {"https://user:pw@xhslink.com:8443/a?q#f", "https://user:pw@xhslink.com:8443/a?q#f"},
      // The app's plain http links go out over TLS; the default http port goes with them.
      {"http://xhslink.com/a/AbC123xyz", "https://xhslink.com/a/AbC123xyz"},
      {"http://xhslink.com:80/a", "https://xhslink.com/a"},
      {"http://www.xiaohongshu.com:443/a", "https://www.xiaohongshu.com/a"},
      {"http://xhslink.com:8080/a", "https://xhslink.com:8080/a"},
      {"看 xhslink.com/m/AbC，复制", "https://xhslink.com/m/AbC"},
      // Refusals, the scheme first.
      {"http://evil.example/a", kHttpsOnlyMessage},
      {"http://xhslink.com.evil.example/a", kHttpsOnlyMessage},
      {"https://evil.example/a https://xhslink.com/a/x", kForeignHostMessage},
      {"https://evilxhslink.com/a", kForeignHostMessage},
      {"https://xhslink.com./a", kForeignHostMessage},
      {"https://xhslink.com.evil.example/a", kForeignHostMessage},
      {"https://127.0.0.1/a", kForeignHostMessage},
      {"https://[::1]/a", kForeignHostMessage},
      {"https://xiaohongshu.co/a", kForeignHostMessage},
      {"https://", kBadLinkMessage},
      {"http://", kBadLinkMessage},
      {"https://xhs link", kForeignHostMessage},  // the token is "https://xhs"
      {"https://[oops/a", kBadLinkMessage},
      {"https://exa%mple.com/", kBadLinkMessage},
      {"没有链接的分享", kNoLinkMessage},
      {"", kNoLinkMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = accept_note_link(c.text);
    if (url) {
      EXPECT_EQ(url->href(), c.outcome);
    } else {
      EXPECT_EQ(url.error(), c.outcome);
    }
  }
}

TEST(ShareLink, DomainListsComeFromTheBuildAndEachAcceptsItsSubDomains) {
  const auto& domains = platform_domains();
  ASSERT_EQ(domains.short_link.size(), 2U);
  EXPECT_EQ(domains.short_link[0], "xhslink.com");
  EXPECT_EQ(domains.short_link[1], "xhslink.cn");
  ASSERT_EQ(domains.main_web.size(), 2U);
  EXPECT_EQ(domains.main_web[0], "xiaohongshu.com");
  EXPECT_EQ(domains.main_web[1], "rednote.com");

  static constexpr std::string_view kShort[] = {"s.example"};
  static constexpr std::string_view kWeb[] = {"notes.example"};
  const NoteDomains custom{kShort, kWeb};
  EXPECT_TRUE(is_platform_host("s.example", custom));
  EXPECT_TRUE(is_platform_host("x.y.notes.example", custom));
  EXPECT_FALSE(is_platform_host("xhslink.com", custom));
  EXPECT_FALSE(is_platform_host("example", custom));
  EXPECT_FALSE(is_platform_host("", custom));
  EXPECT_EQ(extract_public_note_url("s.example/a", custom), "https://s.example/a");
}

}  // namespace
}  // namespace lumenote::notes
