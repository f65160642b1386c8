#include "core/config/shell_config.h"

#include <algorithm>

#include "core/url/url.h"

namespace lumenote::config {
namespace {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A 32 x 32 icon drawn in code: a rounded green tile with a pale sprout. Kept as raw RGBA so
// the window needs no image decoder at start-up.
std::vector<std::uint8_t> draw_window_icon(int size) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size * size * 4), 0);
  const double radius = 7.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double cx = x + 0.5;
      const double cy = y + 0.5;
      // Distance outside the rounded rectangle [1, size-1]^2 with corner radius `radius`.
      const double dx = std::max({1.0 + radius - cx, 0.0, cx - (size - 1.0 - radius)});
      const double dy = std::max({1.0 + radius - cy, 0.0, cy - (size - 1.0 - radius)});
      const bool inside = dx * dx + dy * dy <= radius * radius;
      if (!inside) continue;
      const bool stem = x >= 15 && x <= 16 && y >= 12 && y <= 25;
      const double lx = cx - 12.0, ly = cy - 11.0, rx = cx - 20.0, ry = cy - 11.0;
      const bool leaf = (lx * lx / 20.0 + ly * ly / 8.0 <= 1.0) || (rx * rx / 20.0 + ry * ry / 8.0 <= 1.0);
      auto* p = &pixels[static_cast<std::size_t>((y * size + x) * 4)];
      if (stem || leaf) {
        p[0] = 0xF1; p[1] = 0xF8; p[2] = 0xE9;
      } else {
        p[0] = 0x3C; p[1] = static_cast<std::uint8_t>(0x9A + y); p[2] = 0x5A;
      }
      p[3] = 0xFF;
    }
  }
  return pixels;
}

std::vector<Menu> standard_menu(std::string_view product_name) {
  using K = MenuItem::Kind;
  return {
      {std::string(product_name),
       {{K::about}, {K::separator}, {K::services}, {K::separator}, {K::hide}, {K::hide_others},
        {K::separator}, {K::quit}}},
      {"File", {{K::close_window}}},
      {"Edit",
       {{K::undo}, {K::redo}, {K::separator}, {K::cut}, {K::copy}, {K::paste}, {K::select_all}}},
      {"View", {{K::fullscreen}}},
      {"Window", {{K::minimize}, {K::maximize}, {K::separator}, {K::close_window}}},
      {"Help", {}},
  };
}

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
  html += "<meta http-equiv=\"refresh\" content=\"0; url=" + html_escape(start_address) + "\">\n";
  html += "<title>" + html_escape(product_name) + "</title>\n</head>\n<body>\n";
  html += "<p>正在打开" + html_escape(product_name) + "...</p>\n</body>\n</html>\n";
  return html;
}

std::string start_address(const BuildSettings& settings) {
  return std::string(settings.service_origin) + "/login?desktop=1&fresh=" +
         std::string(settings.version);
}

Result<ShellConfig> build_shell_config(const BuildSettings& settings,
                                       std::vector<EmbeddedPage> pages) {
  auto origin = checked_service_origin(settings.service_origin);
  if (!origin) return fail(origin.error());

  ShellConfig config;
  config.identity = {std::string(kProductName), std::string(settings.version),
                     std::string(settings.app_identifier), std::string(kPackageName), {}, {}};

  const std::string path_and_query = "/login?desktop=1&fresh=" + config.identity.version;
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

  config.pages = std::move(pages);
  config.icons.bundle = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.icons.window_icon_rgba = draw_window_icon(config.icons.window_icon_size);
  config.menu = standard_menu(config.identity.product_name);
  config.updater = {{config.addresses.update_endpoint}, std::string(settings.updater_public_key)};
  config.own_schemes = {std::string(kOwnScheme), std::string(kOwnHost), {}, {}};
  if (settings.development) {
    config.own_schemes.development_origin = "http://127.0.0.1:" + std::to_string(kDevServerPort);
  }

  auto capability = bridge::build_page_capability(config.addresses.remote_page_pattern);
  if (!capability) return fail(capability.error());
  config.capability = std::move(*capability);
  return config;
}

}  // namespace lumenote::config
