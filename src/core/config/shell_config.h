// The configuration compiled into the program: identity, addresses, the one window, the
// embedded page, icons, menu, service settings and the page access policy. Nothing is read
// from a file, the command line or the environment.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/bridge/access_policy.h"
#include "core/bridge/page_origin.h"

namespace lumenote::config {

inline constexpr std::string_view kProductName = "青禾小红书AI生图";
inline constexpr std::string_view kPackageName = "lumenote-desktop";
inline constexpr std::string_view kMainWindowLabel = "main";
// The scheme and host under which the shell serves its embedded page set.
inline constexpr std::string_view kOwnScheme = "lumenote";
inline constexpr std::string_view kOwnHost = "localhost";
inline constexpr std::uint16_t kDevServerPort = 9400;

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<std::string> authors;  // empty
  std::string description;           // empty
};

struct Addresses {
  std::string service_origin;
  std::string start_address;      // service origin + "/login?desktop=1&fresh=<version>"
  std::string dev_start_address;  // http://127.0.0.1:9400 + the same path and query
  std::string update_endpoint;    // service origin + "/downloads/latest-{{target}}-{{arch}}.json"
  std::string remote_page_pattern;  // service origin + "/*"
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

enum class Theme : std::uint8_t { follow_system, light, dark };

struct WindowConfig {
  std::string label;
  bool create_at_start = true;
  std::string address;  // loaded at creation
  std::string title;
  Size inner_size;
  Size min_inner_size;
  bool has_max_size = false;
  bool centered = false;  // no position: the system places the window
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  Theme theme = Theme::follow_system;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool devtools = false;
  bool javascript_enabled = true;
  bool link_previews = true;
  bool browser_extensions = false;
};

// A page of the embedded page set, stored gzip-compressed in the program.
struct EmbeddedPage {
  std::string path;
  std::string content_type;
  std::span<const std::uint8_t> gzip_body;
};

struct Icons {
  std::vector<std::string> bundle;  // packaging icon files
  int window_icon_size = 32;        // the window icon: 32 x 32 RGBA pixels, 4096 bytes
  std::span<const std::uint8_t> window_icon_rgba;
};

// What the build embeds in the program: the page set and the window icon.
struct EmbeddedAssets {
  std::vector<EmbeddedPage> pages;
  std::span<const std::uint8_t> window_icon_rgba;
};

struct MenuItem {
  enum class Kind : std::uint8_t {
    about, separator, services, hide, hide_others, quit, close_window, undo, redo, cut, copy,
    paste, select_all, fullscreen, minimize, maximize,
  };
  Kind kind;
};
struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

inline constexpr std::string_view kInsecureUpdaterEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 text of a minisign public-key file
};

struct ShellConfig {
  Identity identity;
  Addresses addresses;
  std::vector<WindowConfig> windows;
  std::vector<EmbeddedPage> pages;
  Icons icons;
  std::vector<Menu> menu;
  UpdaterSettings updater;
  bridge::OwnSchemes own_schemes;
  bridge::PageCapability capability;
};

struct BuildSettings {
  std::string_view service_origin;
  std::string_view app_identifier;
  std::string_view updater_public_key;
  std::string_view version;
  // Development builds load DEV_START_ADDRESS from a local development server, whose origin
  // then counts as the shell's own pages; release builds never contact it.
  bool development = false;
  // Update servers in place of the one on the service origin (test builds); each must be https.
  std::vector<std::string> update_endpoints{};
};

// Builds the whole configuration. Fails (with an English diagnostic) when a setting is unusable,
// for example a service origin that is not an https origin without a path.
// `assets` are made at build time (the page set from embedded_index_html, the icon from the
// icon source).
[[nodiscard]] Result<ShellConfig> build_shell_config(const BuildSettings& settings,
                                                     EmbeddedAssets assets = {});

// The start address for `settings`, as the configuration derives it.
[[nodiscard]] std::string start_address(const BuildSettings& settings);

// The embedded fallback page "/index.html": it forwards at once to `start_address`.
[[nodiscard]] std::string embedded_index_html(std::string_view product_name,
                                              std::string_view start_address);

}  // namespace lumenote::config
