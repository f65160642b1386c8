// Which page may call which command. Every call passes `check_page_access` before it is
// dispatched: the command must be granted to the calling window and to the page's origin (the
// shell's own pages, or remote pages matching the service's address pattern). Nothing that is
// not granted here is reachable from a page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/bridge/page_origin.h"
#include "core/url/url_pattern.h"

namespace lumenote::bridge {

// A grant's origin: the shell's own pages, or remote pages matching a pattern.
struct OwnPagesOrigin {};
using GrantOrigin = std::variant<OwnPagesOrigin, url::UrlPattern>;

struct CommandGrant {
  GrantOrigin origin;
  std::vector<std::string> window_patterns;   // label globs
  std::vector<std::string> webview_patterns;  // label globs
  // Scope entries would go here; no grant of this program carries any.
};

struct PageCapability {
  std::unordered_map<std::string, std::vector<CommandGrant>> granted;
  std::unordered_map<std::string, std::vector<CommandGrant>> denied;
};

// The program's own commands and the permission identifiers that allow or deny them.
struct OwnPermission {
  std::string_view identifier;
  std::string_view command;
};
inline constexpr OwnPermission kOwnPermissions[] = {
    {"allow-desktop-runtime-info", "desktop_runtime_info"},
    {"deny-desktop-runtime-info", "desktop_runtime_info"},
    {"allow-extract-xiaohongshu-note", "extract_xiaohongshu_note"},
    {"deny-extract-xiaohongshu-note", "extract_xiaohongshu_note"},
    {"allow-read-dropped-image", "read_dropped_image"},
    {"deny-read-dropped-image", "read_dropped_image"},
};

// Every command name granted to pages, exactly as a page sends it.
[[nodiscard]] std::span<const std::string_view> granted_command_names() noexcept;

// The wire name of the shell runtime's own version query in the "app" service.
inline constexpr std::string_view kShellVersionCommand = "plugin:app|shell_version";
// The bridge's internal command that fetches queued channel data; exempt from the check.
inline constexpr std::string_view kFetchChannelDataCommand = "plugin:__bridge|fetch_channel_data";

// Builds the policy: every granted name gets one grant for the shell's own pages and one for
// `remote_page_pattern`, both for the window "main".
[[nodiscard]] Result<PageCapability> build_page_capability(std::string_view remote_page_pattern);

struct AccessGranted {
  std::vector<const CommandGrant*> grants;
};
struct AccessExempt {};
struct AccessRefused {
  std::string message;  // "Command {} not allowed by ACL"
};
using AccessDecision = std::variant<AccessGranted, AccessExempt, AccessRefused>;

[[nodiscard]] AccessDecision check_page_access(const PageCapability& capability,
                                               std::string_view command,
                                               std::string_view window_label,
                                               std::string_view webview_label,
                                               const PageOrigin& origin);

// Where a granted call goes: a built-in service ("plugin:<service>|<command>") or the program's
// command handler (any other name).
struct Route {
  enum class Target : std::uint8_t { service, handler };
  Target target;
  std::string_view service;  // empty for the handler
  std::string_view command;  // the part after '|', or the whole name
};
[[nodiscard]] Route route_command(std::string_view name) noexcept;

[[nodiscard]] std::string not_allowed_message(std::string_view command);
[[nodiscard]] std::string not_found_message(std::string_view command);

}  // namespace lumenote::bridge
