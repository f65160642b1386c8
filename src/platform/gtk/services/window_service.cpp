/*
 * Answers the page's questions about the shell's one window, its monitors and the pointer, as JSON
 * text. The constructor registers the commands through on_window, which checks the label and the
 * window first, so the handlers use the window pointer without testing it. Most answers are read
 * from GTK at the time of the call; a few also depend on the first configured window. Monitor
 * commands build a new list per call and look monitors up in it by pointer or by point. The one
 * command that changes the window is internal_toggle_maximize.
 */
#include "platform/gtk/services/window_service.h"

#include <cmath>
#include <vector>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include "core/gui/window_geometry.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/gtk/services/service_support.h"

namespace lumenote::gtk {
namespace {

using bridge::ArgumentReader;

std::string boolean(bool value) { return value ? "true" : "false"; }

// Uses the first configured window, the same one main_window_label names. The pointer is borrowed
// from state.config and is null without a configured window; callers then take the permissive
// default: system theme, maximizable, minimizable.
const config::WindowConfig* window_config(const ShellState& state) {
  return state.config && !state.config->windows.empty() ? &state.config->windows.front() : nullptr;
}

gui::ThemeChoice theme_choice(const ShellState& state) {
  const auto* settings = window_config(state);
  if (settings == nullptr) return gui::ThemeChoice::follow_system;
  switch (settings->theme) {
    case config::Theme::light: return gui::ThemeChoice::light;
    case config::Theme::dark: return gui::ThemeChoice::dark;
    // Leaves the switch for the shared return, which also catches a value outside the enum.
    case config::Theme::follow_system: break;
  }
  return gui::ThemeChoice::follow_system;
}

// The two vectors run in parallel: infos[i] describes handles[i]. monitor_or_null finds a pointer
// in one and reads the same index in the other, so an entry must be added to both or to neither.
// Use the list within the call that made it, since a monitor may be unplugged later.
struct Monitors {
  std::vector<gui::MonitorInfo> infos;
  std::vector<GdkMonitor*> handles;  // owned by the display's list
};

Monitors list_monitors(GdkDisplay* display) {
  Monitors monitors;
  GListModel* list = gdk_display_get_monitors(display);
  const guint count = g_list_model_get_n_items(list);
  for (guint i = 0; i < count; ++i) {
    // g_list_model_get_item returns a reference the caller must drop. adopt takes it for this pass
    // of the loop; the raw pointer stored below relies on the reference held by the display's own
    // list.
    auto monitor = adopt(GDK_MONITOR(g_list_model_get_item(list, i)));
    const int scale = gdk_monitor_get_scale_factor(monitor.get());
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor.get(), &geometry);
    GdkRectangle work_area = geometry;
#ifdef GDK_WINDOWING_X11
    // Only X11 tells what panels reserve; elsewhere the work area is the whole monitor.
    if (GDK_IS_X11_MONITOR(monitor.get())) gdk_x11_monitor_get_workarea(monitor.get(), &work_area);
#endif
    const char* connector = gdk_monitor_get_connector(monitor.get());
    const char* model = gdk_monitor_get_model(monitor.get());
    // Connector and model can both be null. The last resort counts from 1, so a nameless first
    // monitor becomes "monitor 1".
    std::string name = connector ? connector : model ? model : "monitor " + std::to_string(i + 1);
    const auto rect = [scale](const GdkRectangle& r) {
      // Position and size use this monitor's own scale: 1920 by 1080 logical pixels at scale 2
      // become 3840 by 2160.
      return gui::to_physical(gui::Rect{{r.x, r.y}, {r.width, r.height}}, scale);
    };
    monitors.infos.push_back({std::move(name), rect(geometry), rect(work_area), scale});
    monitors.handles.push_back(monitor.get());
  }
  return monitors;
}

// A null or unlisted monitor matches no handle and gives JSON null, so callers can pass on a
// failed lookup without testing it.
std::string monitor_or_null(const Monitors& monitors, GdkMonitor* wanted) {
  for (std::size_t i = 0; i < monitors.handles.size(); ++i) {
    if (monitors.handles[i] == wanted) return gui::monitor_json(monitors.infos[i]);
  }
  return bridge::json_null();
}

GdkMonitor* primary_monitor(GdkDisplay* display, const Monitors& monitors) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    // X11 may have no primary monitor set; the code then falls through to the first in the list,
    // and to null when the list is empty.
    if (GdkMonitor* primary = gdk_x11_display_get_primary_monitor(display)) return primary;
  }
#endif
  (void)display;
  // Elsewhere there is no primary monitor; the first one stands for it.
  return monitors.handles.empty() ? nullptr : monitors.handles.front();
}

// Tries the X server first, which knows the pointer anywhere on the screen, then the seat's
// pointer device. If neither can tell, the caller gets an error and not a made-up 0, 0.
Result<gui::Point> cursor_position(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int x = 0;
    int y = 0;
    unsigned int mask = 0;
    // False means the pointer is on another X screen, and the device path below gets its turn. The
    // root coordinates are device pixels, so they are returned unscaled.
    if (XQueryPointer(xdisplay, DefaultRootWindow(xdisplay), &root, &child, &root_x, &root_y, &x,
                      &y, &mask)) {
      return gui::Point{root_x, root_y};
    }
  }
#endif
  // Elsewhere the pointer is known only over the window itself.
  GdkSeat* seat = gdk_display_get_default_seat(display);
  // A display without input devices may have no seat, and a seat may have no pointer.
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  double x = 0;
  double y = 0;
  // The position is relative to the surface under the pointer, so it can be added to this window's
  // origin only if that surface is this window's, not a popup's.
  if (pointer != nullptr && surface != nullptr &&
      gdk_device_get_surface_at_position(pointer, &x, &y) == surface) {
    const auto origin = surface_origin(window);
    const int scale = gdk_surface_get_scale_factor(surface);
    // Scaling comes before rounding to keep fractions of a logical pixel: at scale 2, x = 10.5
    // adds 21. Where surface_origin is 0, 0 the result is relative to the surface.
    return gui::Point{origin.x + std::lround(x * scale), origin.y + std::lround(y * scale)};
  }
  return fail("the cursor position is not available");
}

// Before the window is realized there is no surface; the empty state then makes flag tests come
// out false.
GdkToplevelState toplevel_state(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface != nullptr && GDK_IS_TOPLEVEL(surface) ? gdk_toplevel_get_state(GDK_TOPLEVEL(surface))
                                                        : GdkToplevelState{};
}

}  // namespace

// Wraps a query in the checks the commands share and registers it. state_.window is read when the
// command runs, so a window created after this service is found, and a cleared one gives an error.
// The lambda keeps `this`, so the service must stay in place while its commands can be called.
void WindowService::on_window(std::string command, Query query) {
  on(std::move(command), [this, query = std::move(query)](const bridge::CommandCall& call) -> Result<std::string> {
    const ArgumentReader args(call);
    auto label = gui::read_label(args);
    if (!label) return fail(label.error());
    if (*label != main_window_label(state_) || state_.window == nullptr) {
      return fail("window not found: " + *label);
    }
    return query(state_.window, args);
  });
}

WindowService::WindowService(ShellState& state) : CommandTable("window"), state_(state) {
  on_window("get_all_windows", [](GtkWindow*, const ArgumentReader&) -> Result<std::string> {
    return bridge::json_text(nlohmann::json::array({gui::kDefaultLabel}));
  });
  on_window("title", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    const char* title = gtk_window_get_title(window);
    // GTK returns null for a window without a title, and a string_view must not be built from
    // null.
    return json_string(title ? title : "");
  });
  on_window("theme", [this](GtkWindow*, const ArgumentReader&) -> Result<std::string> {
    gboolean prefers_dark = FALSE;
    char* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefers_dark,
                 "gtk-theme-name", &theme, nullptr);
    // g_object_get returns a newly allocated copy of the theme name. owned frees it when the
    // handler ends, so theme stays usable in the call below.
    const GCharPtr owned(theme);
    return json_string(gui::theme_name(theme_choice(state_), prefers_dark != FALSE,
                                       theme ? theme : ""));
  });
  on_window("scale_factor", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    // This is the whole number that window sizes and offsets are multiplied by, so a page can
    // divide by it to get back to logical pixels.
    return std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  });
  on_window("outer_position", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    return gui::point_json(window_origin(window));
  });
  on_window("inner_position", [this](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    auto origin = window_origin(window);
    if (state_.web_view != nullptr) {
      // Both parts are physical pixels and the shadow is already left out: a window at 100, 50
      // with a 47 pixel header bar at scale 2 gives 100, 144.
      const auto offset = physical_offset(GTK_WIDGET(state_.web_view), GTK_WIDGET(window));
      origin.x += offset.x;
      origin.y += offset.y;
    }
    return gui::point_json(origin);
  });
  on_window("inner_size", [this](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    // The inner area is the web view's: the header bar belongs to the frame.
    return gui::extent_json(physical_size(state_.web_view ? GTK_WIDGET(state_.web_view) : GTK_WIDGET(window)));
  });
  on_window("outer_size", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    return gui::extent_json(physical_size(GTK_WIDGET(window)));
  });
  on_window("is_fullscreen", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    return boolean(gtk_window_is_fullscreen(window));
  });
  on_window("is_minimized", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    // GtkWindow has a getter for maximized and fullscreen but none for minimized, so the flag
    // comes from the GDK surface.
    return boolean((toplevel_state(window) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0);
  });
  on_window("is_maximized", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    return boolean(gtk_window_is_maximized(window));
  });
  on_window("is_focused", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    return boolean(gtk_window_is_active(window));
  });
  on_window("is_decorated", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    return boolean(gtk_window_get_decorated(window));
  });
  on_window("is_resizable", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    return boolean(gtk_window_get_resizable(window));
  });
  // GTK 4 has no per-window switch for these; the configuration decides, and a window that
  // cannot be resized cannot be maximized either.
  on_window("is_maximizable", [this](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    const auto* settings = window_config(state_);
    return boolean(gtk_window_get_resizable(window) && (settings == nullptr || settings->maximizable));
  });
  on_window("is_minimizable", [this](GtkWindow*, const ArgumentReader&) -> Result<std::string> {
    const auto* settings = window_config(state_);
    return boolean(settings == nullptr || settings->minimizable);
  });
  on_window("is_closable", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    return boolean(gtk_window_get_deletable(window));
  });
  on_window("is_visible", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    // This is the widget's own flag: a minimized or covered window still counts as visible.
    return boolean(gtk_widget_get_visible(GTK_WIDGET(window)));
  });
  on_window("is_enabled", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    return boolean(gtk_widget_get_sensitive(GTK_WIDGET(window)));
  });
  // GTK 4 cannot keep a window above others, so the shell never does.
  on_window("is_always_on_top", [](GtkWindow*, const ArgumentReader&) -> Result<std::string> {
    return boolean(false);
  });
  on_window("current_monitor", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    const auto monitors = list_monitors(display);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    // An unrealized window has no surface and so no current monitor; the answer is then null, not
    // an error.
    GdkMonitor* current = surface ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
    return monitor_or_null(monitors, current);
  });
  on_window("primary_monitor", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    const auto monitors = list_monitors(display);
    return monitor_or_null(monitors, primary_monitor(display, monitors));
  });
  on_window("available_monitors", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    return gui::monitors_json(list_monitors(gtk_widget_get_display(GTK_WIDGET(window))).infos);
  });
  on_window("monitor_from_point", [](GtkWindow* window, const ArgumentReader& args) -> Result<std::string> {
    auto x = args.number("x");
    if (!x) return fail(x.error());
    auto y = args.number("y");
    if (!y) return fail(y.error());
    const auto monitors = list_monitors(gtk_widget_get_display(GTK_WIDGET(window)));
    // Floor and a plain cast differ below zero: -0.5 lies in pixel -1, on a monitor left of the
    // origin, while the cast alone would give 0. The point is compared with physical rectangles,
    // so it must be in physical pixels too.
    const auto found = gui::monitor_at(monitors.infos, {static_cast<std::int64_t>(std::floor(*x)),
                                                        static_cast<std::int64_t>(std::floor(*y))});
    // found holds an index into infos; a point outside the monitors gives null.
    return found ? gui::monitor_json(monitors.infos[*found]) : bridge::json_null();
  });
  on_window("cursor_position", [](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    auto position = cursor_position(window);
    if (!position) return fail(position.error());
    return gui::point_json(*position);
  });
  // Mobile ideas: a desktop window has neither.
  on_window("activity_name", [](GtkWindow*, const ArgumentReader&) -> Result<std::string> {
    return bridge::json_null();
  });
  on_window("scene_identifier", [](GtkWindow*, const ArgumentReader&) -> Result<std::string> {
    return bridge::json_null();
  });
  on_window("internal_toggle_maximize", [this](GtkWindow* window, const ArgumentReader&) -> Result<std::string> {
    const auto* settings = window_config(state_);
    const bool maximizable =
        gtk_window_get_resizable(window) && (settings == nullptr || settings->maximizable);
    // Restoring is tested first and does not ask for maximizable, so a window that is already
    // maximized can be brought back even if the configuration forbids maximizing. If neither
    // branch applies, the window stays as it is and the answer is still null. GTK passes the
    // request to the window system, so is_maximized may give the old answer for a moment.
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else if (maximizable) {
      gtk_window_maximize(window);
    }
    return bridge::json_null();
  });
}

}  // namespace lumenote::gtk
