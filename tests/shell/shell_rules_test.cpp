#include <gtest/gtest.h>

#include <random>

#include "core/config/shell_config.h"
#include "core/shell/pages.h"
#include "core/shell/single_instance.h"

namespace lumenote::shell {
namespace {

config::ShellConfig test_config() {
  static const std::uint8_t page[] = {0x1f, 0x8b};
  auto config = config::build_shell_config({"https://app.example.com", "com.example.test", "", "0.1.6"},
                                           {{{"/index.html", "text/html", page}}, {}});
  return std::move(config).value();
}

TEST(ShellPages, EveryAddressAtTheOwnOriginYieldsTheEmbeddedPage) {
  const auto config = test_config();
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
    if (page) {
      EXPECT_EQ(page->path, "/index.html");
    }
  }
  EXPECT_TRUE(is_own_origin(config, "lumenote://localhost"));
  EXPECT_FALSE(is_own_origin(config, "https://app.example.com"));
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

TEST(ShellPages, OnlyWebAndMailLinksGoToTheSystemBrowser) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://www.xiaohongshu.com/explore/1", true}, {"http://example.com/", true},
      {"mailto:someone@example.com", true},           {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},                 {"lumenote://localhost/", false},
      {"ftp://example.com/", false},                  {"", false},
  };
  for (const auto& [address, external] : cases) {
    EXPECT_EQ(opens_in_external_browser(address), external) << address;
  }
}

TEST(SingleInstance, ASecondAcquireSignalsTheFirst) {
  const auto name = instance_name("com.example.test", "/tmp/data-" + std::to_string(std::random_device{}()));
  EXPECT_EQ(instance_name("com.example.test", "/home/a/.local/share"),
            instance_name("com.example.test", "/home/a/.local/share"));
  EXPECT_NE(instance_name("com.example.test", "/home/a/.local/share"),
            instance_name("com.example.test", "/home/b/.local/share"));
  auto primary = SingleInstance::acquire(name);
  ASSERT_TRUE(primary) << primary.error();
  ASSERT_EQ(primary->role(), SingleInstance::Role::primary);
  EXPECT_EQ(primary->take_activation_requests(), 0);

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
  primary = SingleInstance::acquire(name + "-third");
  auto again = SingleInstance::acquire(name);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->role(), SingleInstance::Role::primary);
}

}  // namespace
}  // namespace lumenote::shell
