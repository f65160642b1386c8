/*
 * Turns the build settings and embedded assets into one ShellConfig, and makes the text of the
 * fallback page that forwards to the start address. The service origin is checked first, because
 * the start, update and remote-page addresses are made by appending text to it. Later steps read
 * what earlier ones stored: the window takes its address and title from the filled-in addresses
 * and identity, and the updater and page capability take theirs from the addresses. The first
 * unusable setting ends the build with a message, so a caller never gets a half-filled
 * configuration.
 */
#include "core/config/shell_config.h"

#include "core/base/html_escape.h"
#include "core/base/translate.h"
#include "core/url/url.h"

namespace lumenote::config {
namespace {

std::vector<Menu> standard_menu(std::string_view product_name) {
  using K = MenuItem::Kind;
  return {
      {std::string(product_name),
       {{K::about}, {K::separator}, {K::services}, {K::separator}, {K::hide}, {K::hide_others},
        {K::separator}, {K::quit}}},
      {i18n::noop("File"), {{K::close_window}}},
      {i18n::noop("Edit"),
       {{K::undo}, {K::redo}, {K::separator}, {K::cut}, {K::copy}, {K::paste}, {K::select_all}}},
      {i18n::noop("View"), {{K::fullscreen}}},
      {i18n::noop("Window"), {{K::minimize}, {K::maximize}, {K::separator}, {K::close_window}}},
      {i18n::noop("Help"), {}},
  };
}

// Comparing the parsed origin with the input text refuses whatever parsing would drop, such as a
// path or a trailing slash. The callers' plain concatenation relies on this: a trailing slash
// would give "//login".
Result<std::string> checked_service_origin(std::string_view origin) {
  const auto parsed = url::parse(origin);
  if (!parsed || parsed->scheme() != "https" || parsed->origin() != origin) {
    return fail("the service origin \"" + std::string(origin) +
                "\" is not an https origin (scheme and host, no path)");
  }
  return std::string(origin);
}

}  // namespace

std::string embedded_index_html(std::string_view product_name, std::string_view start_address) {
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // The address stands inside a quoted attribute, so the "&" in its query has to be escaped. The 0
  // makes the page forward without delay.
  html += "<meta http-equiv=\"refresh\" content=\"0; url=" + html::escape(start_address) + "\">\n";
  html += "<title>" + html::escape(product_name) + "</title>\n</head>\n<body>\n";
  html += "<p>正在打开" + html::escape(product_name) + "...</p>\n</body>\n</html>\n";
  return html;
}

// Does not check the origin. build_shell_config puts the same path and query together itself, so a
// change here must be made there too.
std::string start_address(const BuildSettings& settings) {
  return std::string(settings.service_origin) + "/login?desktop=1&fresh=" +
         std::string(settings.version);
}

Result<ShellConfig> build_shell_config(const BuildSettings& settings, EmbeddedAssets assets) {
  auto origin = checked_service_origin(settings.service_origin);
  if (!origin) return fail(origin.error());

  ShellConfig config;
  config.identity = {std::string(kProductName), std::string(settings.version),
                     std::string(settings.app_identifier), std::string(kPackageName), {}, {}};

  const std::string path_and_query = "/login?desktop=1&fresh=" + config.identity.version;
  // The members are filled by position and are all strings, so reordering Addresses would swap
  // them without a compile error.
  config.addresses = {
      *origin,
      *origin + path_and_query,
      "http://127.0.0.1:" + std::to_string(kDevServerPort) + path_and_query,
      *origin + "/downloads/latest-{{target}}-{{arch}}.json",
      *origin + "/*",
  };

  WindowConfig window;
  window.label = std::string(kMainWindowLabel);
  window.address = settings.development ? config.addresses.dev_start_address
                                        : config.addresses.start_address;
  window.title = config.identity.product_name;
  window.inner_size = {1200, 820};
  window.min_inner_size = {980, 680};
  config.windows.push_back(std::move(window));

  config.pages = std::move(assets.pages);
  config.icons.bundle = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  const auto icon_bytes = static_cast<std::size_t>(config.icons.window_icon_size) *
                          static_cast<std::size_t>(config.icons.window_icon_size) * 4;
  // An absent icon is accepted. Otherwise the size must be exact: 32 * 32 * 4 = 4096 bytes.
  if (!assets.window_icon_rgba.empty() && assets.window_icon_rgba.size() != icon_bytes) {
    return fail("the window icon has " + std::to_string(assets.window_icon_rgba.size()) +
                " bytes instead of " + std::to_string(icon_bytes));
  }
  // This is a view, not a copy, so the icon's bytes must outlive the configuration.
  config.icons.window_icon_rgba = assets.window_icon_rgba;
  config.menu = standard_menu(config.identity.product_name);
  // A non-empty list replaces the default endpoint entirely; the two are not merged.
  config.updater = {settings.update_endpoints.empty()
                        ? std::vector<std::string>{config.addresses.update_endpoint}
                        : settings.update_endpoints,
                    std::string(settings.updater_public_key)};
  for (const auto& endpoint : config.updater.endpoints) {
    const auto parsed = url::parse(endpoint);
    if (!parsed) return fail("the updater endpoint \"" + endpoint + "\" is not a URL: " + url::failure_reason(endpoint));
    if (parsed->scheme() != "https") return fail(std::string(kInsecureUpdaterEndpoint));
  }
  config.own_schemes = {std::string(kOwnScheme), std::string(kOwnHost), {}, {}};
  if (settings.development) {
    // Must stay the origin of dev_start_address, or the development page would not count as the
    // shell's own.
    config.own_schemes.development_origin = "http://127.0.0.1:" + std::to_string(kDevServerPort);
  }

  auto capability = bridge::build_page_capability(config.addresses.remote_page_pattern);
  if (!capability) return fail(capability.error());
  config.capability = std::move(*capability);
  return config;
}

}  // namespace lumenote::config
