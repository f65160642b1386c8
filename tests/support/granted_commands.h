// The command names a page may call, written out once as data: the access policy is compared
// with this table (so a name dropped from or slipped into the policy shows here), and the
// end-to-end services test calls each of them. The names a page must never reach sit beside
// them.
#pragma once

#include <string_view>

namespace lumenote::testing {

inline constexpr std::string_view kGrantedCommands[] = {
    // the program's own
    "desktop_runtime_info", "extract_xiaohongshu_note", "read_dropped_image",
    // app
    "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|bundle_type",
    "plugin:app|supports_multiple_windows", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|shell_version",
    // dialog
    "plugin:dialog|save",
    // event
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    // fs
    "plugin:fs|open", "plugin:fs|write", "plugin:fs|write_file",
    // image
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|new", "plugin:menu|create_default", "plugin:menu|append", "plugin:menu|prepend",
    "plugin:menu|insert", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|items",
    "plugin:menu|get", "plugin:menu|popup", "plugin:menu|text", "plugin:menu|set_text",
    "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|is_checked",
    "plugin:menu|set_checked", "plugin:menu|set_accelerator", "plugin:menu|set_icon",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_as_help_menu_for_nsapp",
    // path
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize",
    "plugin:path|join", "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename",
    "plugin:path|is_absolute",
    // process
    "plugin:process|restart",
    // resources
    "plugin:resources|close",
    // updater
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
    "plugin:updater|download_and_install",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position",
    "plugin:webview|webview_size", "plugin:webview|internal_toggle_devtools",
    // window
    "plugin:window|get_all_windows", "plugin:window|title", "plugin:window|theme",
    "plugin:window|scale_factor", "plugin:window|inner_position", "plugin:window|outer_position",
    "plugin:window|inner_size", "plugin:window|outer_size", "plugin:window|is_fullscreen",
    "plugin:window|is_minimized", "plugin:window|is_maximized", "plugin:window|is_focused",
    "plugin:window|is_decorated", "plugin:window|is_resizable", "plugin:window|is_maximizable",
    "plugin:window|is_minimizable", "plugin:window|is_closable", "plugin:window|is_visible",
    "plugin:window|is_enabled", "plugin:window|is_always_on_top", "plugin:window|current_monitor",
    "plugin:window|primary_monitor", "plugin:window|available_monitors",
    "plugin:window|monitor_from_point", "plugin:window|cursor_position",
    "plugin:window|activity_name", "plugin:window|scene_identifier",
    "plugin:window|internal_toggle_maximize",
};

// Names next to the granted ones that stay out of reach: changing, closing or creating windows
// and web views, the other dialogs, reading, listing, copying, moving, removing or creating in
// the file system, ending the process, services that are not offered at all, and near-misses
// of granted names.
inline constexpr std::string_view kNotGrantedCommands[] = {
    "plugin:window|set_title", "plugin:window|close", "plugin:window|create",
    "plugin:window|set_size", "plugin:webview|create_webview", "plugin:dialog|open",
    "plugin:dialog|message", "plugin:dialog|ask", "plugin:dialog|confirm",
    "plugin:fs|read_file", "plugin:fs|read_dir", "plugin:fs|remove", "plugin:fs|copy_file",
    "plugin:fs|rename", "plugin:fs|mkdir", "plugin:process|exit", "plugin:shell|open",
    "Desktop_runtime_info", "desktop_runtime_info ", "plugin:window|inner_size|x",
    "plugin:Window|inner_size", "plugin:window|", "",
};

}  // namespace lumenote::testing
