// Small pieces the GTK services share: finding the caller's web view, reading resource ids,
// and measuring widgets in physical pixels.
//
// Threads: GTK main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/bridge/arguments.h"
#include "core/bridge/command_call.h"
#include "core/bridge/resource_table.h"
#include "core/bridge/web_views.h"
#include "core/gui/window_geometry.h"
#include "platform/gtk/shell_state.h"

namespace lumenote::gtk {

// The caller's entry (its resource table and pusher), or the failure to report.
[[nodiscard]] Result<std::shared_ptr<bridge::WebViewState>> caller_view(const ShellState& state,
                                                                        const bridge::CommandCall& call);

// A resource id member: an unsigned integer that fits in 32 bits.
[[nodiscard]] Result<bridge::ResourceId> read_resource_id(const bridge::ArgumentReader& args,
                                                          std::string_view key);

// The message for a handle that names nothing of the kind asked for.
[[nodiscard]] std::string invalid_resource(bridge::ResourceId id);

// The label of the window the shell shows ("main").
[[nodiscard]] std::string_view main_window_label(const ShellState& state);

// A widget's allocated size and its position inside `ancestor`, in physical pixels.
[[nodiscard]] gui::Extent physical_size(GtkWidget* widget);
[[nodiscard]] gui::Point physical_offset(GtkWidget* widget, GtkWidget* ancestor);

// Where the window's surface starts on the screen, in physical pixels. X11 tells it; Wayland
// keeps it from clients, so there it is 0, 0.
[[nodiscard]] gui::Point surface_origin(GtkWindow* window);

// Where the window itself (without a client-side shadow) starts on the screen.
[[nodiscard]] gui::Point window_origin(GtkWindow* window);

// A JSON string value.
[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace lumenote::gtk
