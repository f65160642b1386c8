/*
 * Pins down the shell's rules for addresses, text and names that come from outside, mostly as
 * tables of input and expected result. The page tests cover which addresses get the embedded page,
 * how the load failure page escapes its text, which links are passed on and what a download is
 * called. The last test holds several SingleInstance objects in one process and follows a name
 * from being taken, through signals to its holder, to its release.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "core/config/shell_config.h"
#include "core/shell/pages.h"
#include "core/shell/single_instance.h"

namespace lumenote::shell {
namespace {

config::ShellConfig test_config() {
  // Static, so the bytes outlive the returned config whether it copies them or only refers to
  // them.
  static const std::uint8_t page[] = {0x1f, 0x8b};
  auto config = config::build_shell_config({"https://app.example.com", "com.example.test", "", "0.1.6"},
                                           {{{"/index.html", "text/html", page}}, {}});
  return std::move(config).value();
}

TEST(ShellPages, EveryAddressAtTheOwnOriginYieldsTheEmbeddedPage) {
  const auto config = test_config();
  // Scheme and host decide; path, query and fragment do not, so /any/path?x=1#y still yields
  // /index.html.
  const std::pair<std::string_view, bool> cases[] = {
      {"lumenote://localhost/", true},
      {"lumenote://localhost/index.html", true},
      {"lumenote://localhost/any/path?x=1#y", true},
      {"lumenote://other/index.html", false},
      {"https://localhost/index.html", false},
      {"not a url", false},
  };
  for (const auto& [address, served] : cases) {
    const auto* page = own_scheme_page(config, address);
    EXPECT_EQ(page != nullptr, served) << address;
    // EXPECT_EQ does not end the test on a mismatch, so the pointer needs its own check before it
    // is read.
    if (page) {
      EXPECT_EQ(page->path, "/index.html");
    }
  }
  EXPECT_TRUE(is_own_origin(config, "lumenote://localhost"));
  EXPECT_FALSE(is_own_origin(config, "https://app.example.com"));
  // Browsers send the text "null" as the origin of documents with an opaque origin, such as
  // sandboxed frames.
  EXPECT_FALSE(is_own_origin(config, "null"));
}

TEST(ShellPages, TheLoadFailurePageEscapesWhatItShows) {
  const auto html = load_failed_page("青禾小红书AI生图", "https://a.test/x?q=\"'</script><b>",
                                     "Error <resolving> \"a.test\"");
  EXPECT_NE(html.find("<title>青禾小红书AI生图</title>"), std::string::npos);
  EXPECT_NE(html.find("重试"), std::string::npos);
  EXPECT_NE(html.find("Error &lt;resolving&gt; &quot;a.test&quot;"), std::string::npos);
  EXPECT_NE(html.find(R"(location.replace("https://a.test/x?q=\"'\u003c/script>\u003cb>"))"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("</script><b>"), std::string::npos);
}

TEST(ShellPages, OnlyWebAndMailLinksLeaveTheWindow) {
  // The second value is the address to hand out, or nothing when it is refused. Mail addresses are
  // rebuilt rather than passed through: the BODY=b case loses its other four headers and comes out
  // with the key in lower case, and of two subjects the first one stays.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"https://www.xiaohongshu.com/explore/1", "https://www.xiaohongshu.com/explore/1"},
      {"http://example.com/", "http://example.com/"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"lumenote://localhost/", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"", std::nullopt},
      // A mail address keeps its recipients, subject and body and nothing else: some mail
      // clients attach local files named in a header.
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"mailto:a@example.com,b@example.com?subject=Hi%20there&body=Line%0Anext",
       "mailto:a@example.com,b@example.com?subject=Hi%20there&body=Line%0Anext"},
      {"mailto:a@example.com?attach=/home/user/.ssh/id_rsa&subject=x",
       "mailto:a@example.com?subject=x"},
      {"mailto:a@example.com?Attachment=file:///etc/passwd&cc=c@x&bcc=d@x&BODY=b&in-reply-to=z",
       "mailto:a@example.com?body=b"},
      {"mailto:?to=a@x&subject=%E5%B0%8F%E7%BA%A2%E4%B9%A6", "mailto:?subject=%E5%B0%8F%E7%BA%A2%E4%B9%A6"},
      // Headers hidden in a value or the recipients come out encoded, as data.
      {"mailto:a@example.com?subject=x%26attach%3D%2Fetc%2Fpasswd",
       "mailto:a@example.com?subject=x%26attach%3D%2Fetc%2Fpasswd"},
      {"mailto:a%3Fattach=%2Fetc%2Fpasswd@example.com", "mailto:a%3Fattach=%2Fetc%2Fpasswd@example.com"},
      {"mailto:a@example.com?subject=one&subject=two", "mailto:a@example.com?subject=one"},
      {"mailto:a@example.com#fragment", "mailto:a@example.com"},
  };
  for (const auto& [address, external] : cases) {
    SCOPED_TRACE(address);
    const auto got = external_address(address);
    // Has to be an ASSERT: once both sides agree, a value in got means external can be
    // dereferenced too.
    ASSERT_EQ(got.has_value(), external.has_value());
    if (got) {
      EXPECT_EQ(*got, *external);
    }
  }
}

TEST(ShellPages, ADownloadIsOfferedUnderTheLastPartOfItsSuggestedName) {
  // Both slash and backslash separate parts, and control characters are dropped. Where no usable
  // name is left, as with "dir/" whose last part is empty, "download" stands in.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"report.pdf", "report.pdf"},       {"../../.config/autostart/evil.desktop", "evil.desktop"},
      {"a\\b\\c.txt", "c.txt"},         {"tab\tand\nnewline.txt", "tabandnewline.txt"},
      {"", "download"},                   {"..", "download"},
      {"dir/", "download"},               {"封面.png", "封面.png"},
  };
  for (const auto& [suggested, offered] : cases) {
    EXPECT_EQ(download_file_name(suggested), offered) << suggested;
  }
}

TEST(SingleInstance, ASecondAcquireSignalsTheFirst) {
  // The random folder gives each run its own name, so a run going on at the same time does not
  // hold it already.
  const auto name = instance_name("com.example.test", "/tmp/data-" + std::to_string(std::random_device{}()));
  EXPECT_EQ(instance_name("com.example.test", "/home/a/.local/share"),
            instance_name("com.example.test", "/home/a/.local/share"));
  EXPECT_NE(instance_name("com.example.test", "/home/a/.local/share"),
            instance_name("com.example.test", "/home/b/.local/share"));
  auto primary = SingleInstance::acquire(name);
  ASSERT_TRUE(primary) << primary.error();
  ASSERT_EQ(primary->role(), SingleInstance::Role::primary);
  EXPECT_EQ(primary->take_activation_requests(), 0);

  // Each secondary is destroyed at the end of its pass, yet its signal stays pending until the
  // primary takes it, which makes three below.
  for (int i = 0; i < 3; ++i) {
    auto secondary = SingleInstance::acquire(name);
    ASSERT_TRUE(secondary) << secondary.error();
    EXPECT_EQ(secondary->role(), SingleInstance::Role::secondary);
  }
  EXPECT_EQ(primary->take_activation_requests(), 3);

  // Another data folder is another instance; a released name can be taken again.
  auto other = SingleInstance::acquire(name + "-other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->role(), SingleInstance::Role::primary);
  // The right side is acquired while primary still holds the first name; the assignment then drops
  // the old instance and frees that name, so the next acquire becomes primary and not secondary.
  primary = SingleInstance::acquire(name + "-third");
  auto again = SingleInstance::acquire(name);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->role(), SingleInstance::Role::primary);
}

}  // namespace
}  // namespace lumenote::shell
