/*
 * Checks how a few build settings become the complete configuration of the desktop shell, and how
 * that build runs on a thread of its own. Each test passes kSettings, or a changed copy of it, to
 * build_shell_config and reads either the resulting configuration or the error text. The last two
 * tests wrap the same call in the thread helpers: one measures the stack the builder runs on, the
 * other expects a failed build to end the process instead of returning.
 */
#include "core/config/shell_config.h"

#include <gtest/gtest.h>

#include "core/config/config_thread.h"

namespace lumenote::config {
namespace {

// Shared by all the tests, so a test that needs other values copies it first. It sets no update
// endpoints, which leaves the one derived from the service origin in force.
const BuildSettings kSettings{"https://app.example.com", "com.example.test", "a2V5", "0.1.6"};

TEST(ShellConfig, DerivesEveryAddressFromTheServiceOrigin) {
  const auto config = build_shell_config(kSettings);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->identity.product_name, "青禾小红书AI生图");
  // The size counts UTF-8 bytes, not characters: seven Chinese characters of three bytes each plus
  // the two letters of "AI" make 23.
  EXPECT_EQ(config->identity.product_name.size(), 23U);
  EXPECT_EQ(config->identity.version, "0.1.6");
  EXPECT_EQ(config->identity.identifier, "com.example.test");
  EXPECT_EQ(config->identity.package_name, "lumenote-desktop");
  EXPECT_TRUE(config->identity.authors.empty());
  EXPECT_TRUE(config->identity.description.empty());

  EXPECT_EQ(config->addresses.start_address, "https://app.example.com/login?desktop=1&fresh=0.1.6");
  // The development address swaps only the origin; path and query must stay the same as in the
  // start address.
  EXPECT_EQ(config->addresses.dev_start_address, "http://127.0.0.1:9400/login?desktop=1&fresh=0.1.6");
  // The double-braced placeholders stay unfilled in the configuration.
  EXPECT_EQ(config->addresses.update_endpoint,
            "https://app.example.com/downloads/latest-{{target}}-{{arch}}.json");
  EXPECT_EQ(config->addresses.remote_page_pattern, "https://app.example.com/*");
  EXPECT_EQ(config->updater.endpoints, std::vector<std::string>{config->addresses.update_endpoint});
  EXPECT_EQ(config->updater.public_key, "a2V5");
  // A pinned total: granting or withdrawing a permission has to change this number too.
  EXPECT_EQ(config->capability.granted.size(), 92U);
}

TEST(ShellConfig, HasOneMainWindowWithTheProductTitleAndSizes) {
  const auto config = build_shell_config(kSettings);
  ASSERT_TRUE(config);
  // Stops the test before windows[0] is read from an empty list.
  ASSERT_EQ(config->windows.size(), 1U);
  const auto& window = config->windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.address, config->addresses.start_address);
  EXPECT_EQ(window.title, "青禾小红书AI生图");
  EXPECT_EQ(window.inner_size, (Size{1200, 820}));
  EXPECT_EQ(window.min_inner_size, (Size{980, 680}));
  EXPECT_FALSE(window.has_max_size);
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
  EXPECT_FALSE(window.fullscreen || window.maximized || window.centered || window.devtools ||
               window.zoom_hotkeys_enabled || window.incognito || window.transparent);
  EXPECT_TRUE(window.drag_drop_enabled);
  ASSERT_EQ(config->menu.size(), 6U);
  EXPECT_EQ(config->menu[0].title, "青禾小红书AI生图");
  EXPECT_EQ(config->menu[0].items.size(), 8U);
}

TEST(ShellConfig, TakesTheBuildsEmbeddedAssets) {
  static const std::uint8_t gzip_page[] = {0x1f, 0x8b};
  static const std::vector<std::uint8_t> icon(4096, 0x7f);
  const auto config = build_shell_config(
      kSettings, {{{"/index.html", "text/html; charset=utf-8", gzip_page}}, icon});
  ASSERT_TRUE(config) << config.error();
  ASSERT_EQ(config->pages.size(), 1U);
  EXPECT_EQ(config->pages[0].gzip_body.size(), 2U);
  EXPECT_EQ(config->icons.window_icon_rgba.size(), 4096U);

  // With no pages passed, the icon is the only asset that can be refused. The message gives both
  // the actual and the required size.
  const std::vector<std::uint8_t> wrong_icon(1024, 0);
  const auto refused = build_shell_config(kSettings, {{}, wrong_icon});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the window icon has 1024 bytes instead of 4096");
}

// The address appears in two forms: start_address returns a plain "&", while inside the page's
// refresh attribute it has to be escaped as "&amp;". The page is compared whole, so any change to
// its markup, even a line break, fails here.
TEST(ShellConfig, TheEmbeddedPageForwardsToTheStartAddress) {
  EXPECT_EQ(start_address(kSettings), "https://app.example.com/login?desktop=1&fresh=0.1.6");
  EXPECT_EQ(embedded_index_html("青禾小红书AI生图", start_address(kSettings)),
            "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta http-equiv=\"refresh\" content=\"0; "
            "url=https://app.example.com/login?desktop=1&amp;fresh=0.1.6\">\n"
            "<title>青禾小红书AI生图</title>\n</head>\n<body>\n"
            "<p>正在打开青禾小红书AI生图...</p>\n</body>\n</html>\n");
}

// An origin is accepted only as lowercase scheme and host with an optional port. A single trailing
// slash, a path, a query, a user name, a capital letter in the host or the spelled-out default
// port 443 is enough for refusal, as is an empty string.
TEST(ShellConfig, RefusesAServiceOriginThatIsNotAnHttpsOrigin) {
  for (const std::string_view origin :
       {"http://app.example.com", "https://app.example.com/", "https://app.example.com/app",
        "https://app.example.com?x", "https://user@app.example.com", "https://APP.example.com",
        "https://app.example.com:443", "ftp://app.example.com", "app.example.com", ""}) {
    SCOPED_TRACE(origin);
    BuildSettings settings = kSettings;
    settings.service_origin = origin;
    const auto config = build_shell_config(settings);
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().find("is not an https origin"), std::string::npos) << config.error();
  }
  // A port other than the default is accepted and has to survive into the derived addresses.
  BuildSettings with_port = kSettings;
  with_port.service_origin = "https://app.example.com:8443";
  const auto config = build_shell_config(with_port);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->addresses.start_address,
            "https://app.example.com:8443/login?desktop=1&fresh=0.1.6");
}

// Every endpoint in the list has to pass: in the third row the first is https, yet the second
// still fails the build. Text without a scheme gets a different message, because it cannot be
// parsed as a URL at all.
TEST(ShellConfig, UpdateEndpointsFromTheBuildMustBeHttps) {
  struct Row {
    std::vector<std::string> endpoints;
    std::string expected;  // "" when the configuration builds
  };
  const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
  const Row rows[] = {
      {{"https://updates.example.com/{{target}}/{{arch}}.json", "https://mirror.example.com/x.json"}, ""},
      {{"http://updates.example.com/latest.json"}, insecure},
      {{"https://updates.example.com/a.json", "HTTP://mirror.example.com/b.json"}, insecure},
      {{"ftp://updates.example.com/latest.json"}, insecure},
      {{"updates.example.com/latest.json"},
       "the updater endpoint \"updates.example.com/latest.json\" is not a URL: relative URL without a base"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.endpoints.back());
    BuildSettings settings = kSettings;
    settings.update_endpoints = row.endpoints;
    const auto config = build_shell_config(settings);
    if (row.expected.empty()) {
      ASSERT_TRUE(config) << config.error();
      // Endpoints given by the build replace the derived one completely and keep their order.
      EXPECT_EQ(config->updater.endpoints, row.endpoints);
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), row.expected);
    }
  }
}

TEST(ConfigThread, BuildsOnAThreadWithTheRequestedStack) {
  std::size_t stack_bytes = 0;
  // The measurement sits inside the builder because pthread_self() must name the configuration
  // thread, not the test's. The result is read only after the call has returned.
  const auto config = build_on_config_thread([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_bytes);
    pthread_attr_destroy(&attributes);
    return build_shell_config(kSettings);
  });
  ASSERT_TRUE(config);
  // At least, not exactly: the system may give a thread more stack than was asked for.
  EXPECT_GE(stack_bytes, kContextStackSize);
  EXPECT_EQ(kContextStackSize, 8388608U);
}

// EXPECT_EXIT runs each statement in a child process, so the exit does not end the test run, and
// matches the pattern against what the child wrote to stderr.
TEST(ConfigThreadDeathTest, FailuresEndTheProcessWithCode101) {
  const auto good = [] { return build_shell_config(kSettings); };
  // A stack size the system refuses stands in for a thread that cannot be created.
  EXPECT_EXIT((void)build_config_or_exit(good, 1), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Invalid argument\n$");
  // No stack size is passed, so the thread starts normally and the failure comes from the
  // builder's returned error. The pattern has no end anchor, leaving the origin message after the
  // prefix open.
  EXPECT_EXIT((void)build_config_or_exit([] {
                BuildSettings broken = kSettings;
                broken.service_origin = "http://app.example.com";
                return build_shell_config(broken);
              }),
              ::testing::ExitedWithCode(101), "^generated configuration failed during creation: ");
  // An exception thrown by the builder must end the same way as a returned error, with its what()
  // text after the prefix. The return type is spelled out because a body that only throws would
  // deduce void.
  EXPECT_EXIT((void)build_config_or_exit([]() -> Result<ShellConfig> { throw std::runtime_error("boom"); }),
              ::testing::ExitedWithCode(101),
              "^generated configuration failed during creation: boom\n$");
}

}  // namespace
}  // namespace lumenote::config
