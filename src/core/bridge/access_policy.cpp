/*
 * Decides whether a page may run a command, and splits command names for routing.
 * build_page_capability() turns the command table and one remote URL pattern into a map from
 * command name to grants. check_page_access() looks a command up there, denials before grants, and
 * tests the entries against the page's origin and its window and webview labels. Apart from one
 * exempt command, a name with no applicable grant is refused. route_command() reads the name alone
 * and checks no access.
 */
#include "core/bridge/access_policy.h"

#include <array>

#include "core/url/url_pattern.h"

namespace lumenote::bridge {
namespace {

// Stored in the grants as a pattern, so it is compared through glob_match() rather than for
// equality.
constexpr std::string_view kMainWindow = "main";

// The granted set, by service. Nothing else is reachable: no window "set_*", "close" or
// "create", no dialog other than "save", no file reads, listings, copies, moves or removals,
// and no process "exit".
constexpr std::array kGrantedCommands = std::to_array<std::string_view>({
    // The program's own commands.
    "desktop_runtime_info",
    "extract_xiaohongshu_note",
    "read_dropped_image",
    // app
    "plugin:app|version",
    "plugin:app|name",
    "plugin:app|identifier",
    "plugin:app|bundle_type",
    "plugin:app|supports_multiple_windows",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    kShellVersionCommand,
    // dialog
    "plugin:dialog|save",
    // event
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    // fs (paths limited to the allowed set)
    "plugin:fs|open",
    "plugin:fs|write",
    "plugin:fs|write_file",
    // image
    "plugin:image|new",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|new",
    "plugin:menu|create_default",
    "plugin:menu|append",
    "plugin:menu|prepend",
    "plugin:menu|insert",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|items",
    "plugin:menu|get",
    "plugin:menu|popup",
    "plugin:menu|text",
    "plugin:menu|set_text",
    "plugin:menu|is_enabled",
    "plugin:menu|set_enabled",
    "plugin:menu|is_checked",
    "plugin:menu|set_checked",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_icon",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp",
    // path
    "plugin:path|resolve_directory",
    "plugin:path|resolve",
    "plugin:path|normalize",
    "plugin:path|join",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|basename",
    "plugin:path|is_absolute",
    // process
    "plugin:process|restart",
    // resources
    "plugin:resources|close",
    // updater
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|install",
    "plugin:updater|download_and_install",
    // webview
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // window: read-only queries, plus toggling maximized
    "plugin:window|get_all_windows",
    "plugin:window|title",
    "plugin:window|theme",
    "plugin:window|scale_factor",
    "plugin:window|inner_position",
    "plugin:window|outer_position",
    "plugin:window|inner_size",
    "plugin:window|outer_size",
    "plugin:window|is_fullscreen",
    "plugin:window|is_minimized",
    "plugin:window|is_maximized",
    "plugin:window|is_focused",
    "plugin:window|is_decorated",
    "plugin:window|is_resizable",
    "plugin:window|is_maximizable",
    "plugin:window|is_minimizable",
    "plugin:window|is_closable",
    "plugin:window|is_visible",
    "plugin:window|is_enabled",
    "plugin:window|is_always_on_top",
    "plugin:window|current_monitor",
    "plugin:window|primary_monitor",
    "plugin:window|available_monitors",
    "plugin:window|monitor_from_point",
    "plugin:window|cursor_position",
    "plugin:window|activity_name",
    "plugin:window|scene_identifier",
    "plugin:window|internal_toggle_maximize",
});
// Adding or removing a command stops the build until this number is changed too, so the granted
// set cannot grow unnoticed.
static_assert(kGrantedCommands.size() == 92);

// An empty list matches no label.
bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (url::glob_match(pattern, label)) return true;
  }
  return false;
}

bool origin_matches(const GrantOrigin& grant_origin, const PageOrigin& page,
                    const std::optional<url::Url>& page_url) {
  // Own pages are recognised by their kind alone; their address is not looked at.
  if (std::holds_alternative<OwnPagesOrigin>(grant_origin)) {
    return page.kind == PageOrigin::Kind::own;
  }
  // A remote page whose address did not parse has no URL and so matches no grant. That test must
  // stay ahead of the dereference.
  return page.kind == PageOrigin::Kind::remote && page_url &&
         std::get<url::UrlPattern>(grant_origin).matches(*page_url);
}

bool grant_applies(const CommandGrant& grant, std::string_view window_label,
                   std::string_view webview_label, const PageOrigin& page,
                   const std::optional<url::Url>& page_url) {
  // The origin must match, but either label is enough. A grant with both pattern lists empty
  // applies nowhere.
  return origin_matches(grant.origin, page, page_url) &&
         (any_label_matches(grant.window_patterns, window_label) ||
          any_label_matches(grant.webview_patterns, webview_label));
}

}  // namespace

std::span<const std::string_view> granted_command_names() noexcept { return kGrantedCommands; }

Result<PageCapability> build_page_capability(std::string_view remote_page_pattern) {
  auto pattern = url::UrlPattern::build(remote_page_pattern);
  // A pattern that cannot be built fails the whole call, so no capability with only the own-page
  // grants comes back.
  if (!pattern) return fail(pattern.error());
  PageCapability capability;
  capability.granted.reserve(kGrantedCommands.size());
  for (const auto name : kGrantedCommands) {
    // Two grants for each command, one for own pages and one for remote pages matching the
    // pattern, both tied to the main label. `denied` is not filled here.
    auto& grants = capability.granted[std::string(name)];
    grants.push_back({OwnPagesOrigin{}, {std::string(kMainWindow)}, {}});
    grants.push_back({*pattern, {std::string(kMainWindow)}, {}});
  }
  return capability;
}

AccessDecision check_page_access(const PageCapability& capability, std::string_view command,
                                 std::string_view window_label, std::string_view webview_label,
                                 const PageOrigin& origin) {
  // Answered before labels, origin or denials are looked at, so none of them can refuse this
  // command.
  if (command == kFetchChannelDataCommand) return AccessExempt{};

  // Made in place: a Url holds its href inside itself, so moving one copies it.
  const std::optional<url::Url> page_url =
      origin.kind == PageOrigin::Kind::remote ? url::parse(origin.address) : std::nullopt;

  const std::string key(command);
  // One denial that applies settles the matter, however many grants would match; a denial for
  // another origin or label is passed over.
  if (const auto denied = capability.denied.find(key); denied != capability.denied.end()) {
    for (const auto& grant : denied->second) {
      if (grant_applies(grant, window_label, webview_label, origin, page_url)) {
        return AccessRefused{not_allowed_message(command)};
      }
    }
  }
  AccessGranted granted;
  if (const auto entry = capability.granted.find(key); entry != capability.granted.end()) {
    for (const auto& grant : entry->second) {
      if (grant_applies(grant, window_label, webview_label, origin, page_url)) {
        // Every matching grant is collected, not just the first. The result points into
        // `capability`, which must outlive it with its grants unchanged.
        granted.grants.push_back(&grant);
      }
    }
  }
  // An unknown command and a known one without a matching grant get the same message, so the page
  // cannot tell them apart by it.
  if (granted.grants.empty()) return AccessRefused{not_allowed_message(command)};
  return granted;
}

// "plugin:fs|write_file" goes to service "fs" with command "write_file"; "read_dropped_image" has
// no prefix and goes whole to a handler.
Route route_command(std::string_view name) noexcept {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return {Route::Target::handler, {}, name};
  const auto rest = name.substr(kPrefix.size());
  const auto bar = rest.find('|');
  // "plugin:fs" without a bar still names a service, with an empty command.
  if (bar == std::string_view::npos) return {Route::Target::service, rest, {}};
  // Only the first bar splits: "plugin:a|b|c" gives "a" and "b|c".
  return {Route::Target::service, rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string not_allowed_message(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace lumenote::bridge
