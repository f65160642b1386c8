/*
 * Checks how an endpoint template becomes a finished URL, one table of rows per test.
 * encode_version is tested alone, then substitute_endpoint with its version, target and platform
 * values, then parse_absolute_url, which must refuse a bad endpoint with the same text as
 * substitute_endpoint. Expected addresses are the parser's normalized form, so a row shows both
 * the substitution and the escaping that follows it. The tests share nothing but the constant
 * platform and can run in any order.
 */
#include "core/updater/endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace lumenote::updater {
namespace {

// Supplies aarch64 for {{arch}} and app for {{bundle_type}}. {{target}} comes from the separate
// argument instead: the row that passes "linux" expects t=linux although this platform says
// darwin.
const UpdaterPlatform kMac{"darwin", "aarch64", "app"};

// Controls, 0x7F, bytes above it and "+" become a percent sign with two uppercase hex digits. The
// plus matters in a query, where form decoding reads it as a space. A percent sign is kept, so
// "v1.0.0%2B" is not encoded a second time.
TEST(Endpoint, EncodesControlPlusAndNonAsciiBytesOfTheVersionOnly) {
  struct Case {
    // A view can carry a zero byte: the row built with an explicit length of 2 keeps both control
    // bytes, where a bare literal would end at the first.
    std::string_view version;
    std::string_view encoded;
  };
  const Case cases[] = {
      {"0.1.6", "0.1.6"},
      {"", ""},
      {"1.0.0+b1", "1.0.0%2Bb1"},
      {"1.0.0-rc.1+b.2+c", "1.0.0-rc.1%2Bb.2%2Bc"},
      {std::string_view("\x00\x1F", 2), "%00%1F"},
      {"a\tb\nc\x7F", "a%09b%0Ac%7F"},
      {"\xC3\xA9\xFF\x80", "%C3%A9%FF%80"},
      // Printable ASCII other than "+" is left alone, "%" and the space included.
      {" !\"#$%&'()*,-./:;<=>?@[\\]^_`{|}~", " !\"#$%&'()*,-./:;<=>?@[\\]^_`{|}~"},
      {"v1.0.0%2B", "v1.0.0%2B"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes control bytes, so the trace stays readable for rows such as
    // "a\tb\nc\x7F".
    SCOPED_TRACE(testing::PrintToString(std::string(c.version)));
    EXPECT_EQ(encode_version(c.version), c.encoded);
  }
}

TEST(Endpoint, FillsInPlaceholdersInThePathAndTheQuery) {
  struct Case {
    std::string_view endpoint;
    std::string_view version;
    std::string_view target;
    std::string_view href;
  };
  const Case cases[] = {
      {"https://u.example.com/downloads/latest-{{target}}-{{arch}}.json", "0.1.6", "darwin",
       "https://u.example.com/downloads/latest-darwin-aarch64.json"},
      {"https://u.example.com/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}", "1.0.0+b1", "darwin",
       "https://u.example.com/darwin/aarch64/app/1.0.0%2Bb1"},
      {"https://u.example.com/check?v={{current_version}}&b={{bundle_type}}", "1.0.0+b1", "darwin",
       "https://u.example.com/check?v=1.0.0%2Bb1&b=app"},
      {"https://u.example.com/{{current_version}}?v={{current_version}}&t={{target}}", "2.0.0", "linux",
       "https://u.example.com/2.0.0?v=2.0.0&t=linux"},
      // Already written encoded: the same placeholders.
      {"https://u.example.com/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D", "1.0.0", "darwin",
       "https://u.example.com/darwin-aarch64"},
      // Each occurrence, and nothing that only looks like a placeholder.
      {"https://u.example.com/{{arch}}{{arch}}/{arch}/{{ arch }}/{{ARCH}}", "1.0.0", "darwin",
       "https://u.example.com/aarch64aarch64/%7Barch%7D/%7B%7B%20arch%20%7D%7D/%7B%7BARCH%7D%7D"},
      {"https://u.example.com/latest.json", "1.0.0", "darwin", "https://u.example.com/latest.json"},
      // The version is encoded; a non-ASCII one as its UTF-8 bytes.
      {"https://u.example.com/?v={{current_version}}", "1.0.0-\xC3\xA9", "darwin",
       "https://u.example.com/?v=1.0.0-%C3%A9"},
      // The endpoint is normalized by the URL parser first.
      {"HTTPS://U.Example.COM:443/a/../{{target}}", "1.0.0", "darwin", "https://u.example.com/darwin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const auto url = substitute_endpoint(c.endpoint, c.version, c.target, kMac);
    // Stops the test here on failure, since the href below may be read only from a result that
    // holds a URL.
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->href(), c.href);
  }
}

// The target goes in raw and the result is parsed again, so its slashes, "?" and "#" take effect:
// "a/../b" collapses to "b". Replacement is a single pass, so "{{{{target}}}}" with "arch" leaves
// "{{arch}}" unfilled. Leftover braces are escaped in a path but kept in a query.
TEST(Endpoint, InsertsTheTargetAsItIsAndReparses) {
  struct Case {
    std::string_view endpoint;
    std::string_view target;
    std::string_view href;
  };
  const Case cases[] = {
      {"https://u.example.com/{{target}}/latest.json", "linux/x86_64", "https://u.example.com/linux/x86_64/latest.json"},
      {"https://u.example.com/{{target}}/latest.json", "my target", "https://u.example.com/my%20target/latest.json"},
      {"https://u.example.com/{{target}}/latest.json", "a/../b", "https://u.example.com/b/latest.json"},
      {"https://u.example.com/{{target}}/latest.json", "", "https://u.example.com//latest.json"},
      {"https://u.example.com/check?t={{target}}", "my target", "https://u.example.com/check?t=my%20target"},
      {"https://u.example.com/check?t={{target}}", "a+b&c=d", "https://u.example.com/check?t=a+b&c=d"},
      {"https://u.example.com/{{target}}", "x?q=1#f", "https://u.example.com/x?q=1#f"},
      // A value is never read for placeholders, nor is text it completes or joins.
      {"https://u.example.com/{{target}}", "{{arch}}", "https://u.example.com/%7B%7Barch%7D%7D"},
      {"https://u.example.com/check?a={{target}}", "{{arch}}", "https://u.example.com/check?a={{arch}}"},
      {"https://u.example.com/check?a={{{{target}}}}", "arch", "https://u.example.com/check?a={{arch}}"},
      {"https://u.example.com/{{arch}{{target}}}", "", "https://u.example.com/%7B%7Barch%7D%7D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + " target " + std::string(c.target));
    const auto url = substitute_endpoint(c.endpoint, "1.0.0", c.target, kMac);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->href(), c.href);
  }
}

// The template must parse before anything is filled in: "{{target}}://u.example.com/x" is refused
// as relative, although "darwin" would have made a valid scheme. 99999 and 123456 fail because a
// port ends at 65535.
TEST(Endpoint, RefusesAnEndpointThatIsNotAnAbsoluteUrlWithTheParsersReason) {
  struct Case {
    std::string_view endpoint;
    std::string_view error;
  };
  const Case cases[] = {
      {"downloads/x.json", "relative URL without a base"},
      {"/downloads/{{target}}.json", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"{{target}}://u.example.com/x", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://?v={{current_version}}", "empty host"},
      {"https://u.example.com:80a/x", "invalid port number"},
      {"https://u.example.com:123456/x", "invalid port number"},
      {"https://u.example.com:99999/x", "invalid port number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const auto url = substitute_endpoint(c.endpoint, "1.0.0", "darwin", kMac);
    ASSERT_FALSE(url) << url->href();
    EXPECT_EQ(url.error(), c.error);
    // Parsing the unfilled template directly must give the same reason, which shows that
    // substitution adds no wording of its own.
    const auto direct = parse_absolute_url(c.endpoint);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), c.error);
  }
}

TEST(Endpoint, ParsesAbsoluteUrlsAsTheUrlParserWritesThem) {
  struct Case {
    std::string_view text;
    std::string_view href;
  };
  const Case cases[] = {
      {"https://u.example.com/a", "https://u.example.com/a"},
      {"  https://U.example.com/a b?c d#e f ", "https://u.example.com/a%20b?c%20d#e%20f"},
      {"https://u.example.com", "https://u.example.com/"},
      {"https://u.example.com/{x}?{y}", "https://u.example.com/%7Bx%7D?{y}"},
      {"file:///tmp/x", "file:///tmp/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = parse_absolute_url(c.text);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->href(), c.href);
  }
}

}  // namespace
}  // namespace lumenote::updater
