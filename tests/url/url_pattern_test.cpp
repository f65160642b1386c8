/*
 * Tables of patterns and addresses drive UrlPattern and glob_match(). The first two tests build a
 * pattern and ask it about addresses, the third checks that build() refuses unsupported syntax,
 * and the last calls the wildcard comparison directly. A failed build stops the test before the
 * result is dereferenced, and each failure message names its row.
 */
#include "core/url/url_pattern.h"

#include <gtest/gtest.h>

namespace lumenote::url {
namespace {

TEST(UrlPattern, MatchesSchemeHostAndPortWithAnyPathQueryAndFragment) {
  const auto pattern = UrlPattern::build("https://app.example.com/*");
  ASSERT_TRUE(pattern) << pattern.error();
  // The host is compared whole, so a trailing dot, an added suffix or the parent domain makes a
  // different host. Port 443 is the default for https and equals no port, while a user name is
  // refused because the pattern has none.
  const std::pair<std::string_view, bool> cases[] = {
      {"https://app.example.com", true},
      {"https://app.example.com/", true},
      {"https://app.example.com/login?desktop=1&fresh=0.1.6", true},
      {"https://app.example.com/a/b?c#d", true},
      {"https://app.example.com:443/", true},
      {"https://app.example.com./", false},
      {"https://app.example.com:444/", false},
      {"http://app.example.com/", false},
      {"wss://app.example.com/", false},
      {"https://example.com/", false},
      {"https://user@app.example.com/", false},
      {"https://app.example.com.attacker.test/", false},
      {"https://xn--pp-xla.example.com/", false},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(pattern->matches(address), expected) << address;
  }
}

TEST(UrlPattern, WidensOnlyMissingOrEmptyParts) {
  struct Case {
    std::string_view pattern;
    std::string_view address;
    bool expected;
  };
  const Case cases[] = {
      {"https://h.test", "https://h.test/any/path?q#f", true},
      {"https://h.test/", "https://h.test/any/path?q#f", true},
      {"https://h.test/app/*", "https://h.test/app/x?q#f", true},
      {"https://h.test/app/*", "https://h.test/application", false},
      {"https://h.test/app/*", "https://h.test/app", false},
      {"https://h.test/exact", "https://h.test/exact?any#any", true},
      {"https://h.test/exact", "https://h.test/exact/more", false},
      {"https://h.test/*?mode=a", "https://h.test/x?mode=a", true},
      {"https://h.test/*?mode=a", "https://h.test/x?mode=b", false},
      {"https://h.test/*?mode=a", "https://h.test/x", false},
      {"https://h.test/*#top", "https://h.test/x#top", true},
      {"https://h.test/*#top", "https://h.test/x#bottom", false},
      {"https://h.test:8443/*", "https://h.test:8443/x", true},
      {"https://h.test:8443/*", "https://h.test/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + std::string(c.address));
    const auto pattern = UrlPattern::build(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->matches(c.address), c.expected);
  }
}

TEST(UrlPattern, RefusesSyntaxItDoesNotImplement) {
  // Refusal has to come from build(): a pattern such as "/:id" taken literally would silently
  // match nothing useful.
  for (const std::string_view text :
       {"https://h.test/:id", "https://h.test/(a|b)", "https://h.test/{x}?", "https://*.h.test/",
        "https://u:p@h.test/", "not a url", "file:///x", "mailto:x@h.test"}) {
    EXPECT_FALSE(UrlPattern::build(text)) << text;
  }
}

TEST(UrlPattern, GlobStarMatchesAnyRun) {
  // The pattern must cover the whole text, so "main" rejects "main2". For "*a*b" against "xaxxb"
  // the first star takes "x" and the second "xx"; in "a**" both stars take nothing.
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"", "", true},       {"*", "", true},         {"*", "abc", true},   {"a*c", "abbbc", true},
      {"a*c", "ab", false}, {"main", "main", true},  {"main", "main2", false},
      {"*a*b", "xaxxb", true}, {"a**", "a", true},   {"ab", "a", false},
  };
  for (const auto& [pattern, text, expected] : cases) {
    EXPECT_EQ(glob_match(pattern, text), expected) << pattern << " / " << text;
  }
}

}  // namespace
}  // namespace lumenote::url
