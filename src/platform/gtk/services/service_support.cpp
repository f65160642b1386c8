/*
 * Reads bridge and GTK state into the plain values the services answer with. Lookups that can
 * miss, the caller's view and a resource id, come back as a Result carrying the message, while the
 * geometry helpers fall back to zeros. GTK measures in logical pixels, so sizes and offsets are
 * scaled by the widget's scale factor before they leave here, and window_origin builds on
 * surface_origin.
 */
#include "platform/gtk/services/service_support.h"

#include <cmath>
#include <limits>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include "core/base/json_writer.h"

namespace lumenote::gtk {

Result<std::shared_ptr<bridge::WebViewState>> caller_view(const ShellState& state,
                                                         const bridge::CommandCall& call) {
  auto view = state.web_views ? state.web_views->find(call.caller.webview_label) : nullptr;
  if (!view) return fail("the calling web view is gone");
  return view;
}

Result<bridge::ResourceId> read_resource_id(const bridge::ArgumentReader& args,
                                            std::string_view key) {
  auto value = args.value(key);
  if (!value) return fail(value.error());
  // The type check turns away negative numbers, fractions and strings before get is called, and
  // the range check runs in 64 bits: 4294967296 is refused here, while the cast alone would wrap
  // it to 0.
  if (!value->is_number_unsigned() ||
      value->get<std::uint64_t>() > std::numeric_limits<bridge::ResourceId>::max()) {
    return fail(args.failure(key, "invalid type: " + bridge::describe_json_value(*value) +
                                      ", expected a resource id"));
  }
  return static_cast<bridge::ResourceId>(value->get<std::uint64_t>());
}

std::string invalid_resource(bridge::ResourceId id) {
  return "invalid resource id " + std::to_string(id);
}

std::string_view main_window_label(const ShellState& state) {
  // The result borrows the configuration's own string, so it must not outlive state.config or a
  // change to its window list.
  return state.config && !state.config->windows.empty() ? std::string_view(state.config->windows.front().label)
                                                        : gui::kDefaultLabel;
}

gui::Extent physical_size(GtkWidget* widget) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return gui::to_physical(gui::Extent{gtk_widget_get_width(widget), gtk_widget_get_height(widget)},
                          scale);
}

gui::Point physical_offset(GtkWidget* widget, GtkWidget* ancestor) {
  graphene_point_t origin = GRAPHENE_POINT_INIT(0.0F, 0.0F);
  graphene_point_t found = GRAPHENE_POINT_INIT(0.0F, 0.0F);
  if (!gtk_widget_compute_point(widget, ancestor, &origin, &found)) return {};
  const int scale = gtk_widget_get_scale_factor(widget);
  // Rounding comes before scaling: at scale 2, an offset of 10.4 gives 20, not 21.
  return gui::to_physical(gui::Point{std::lround(found.x), std::lround(found.y)}, scale);
}

gui::Point surface_origin(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // A build with X11 support can still run on Wayland, and an unrealized window has no surface, so
  // both are checked at run time.
  if (surface != nullptr && GDK_IS_X11_DISPLAY(display) && GDK_IS_X11_SURFACE(surface)) {
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const Window xid = gdk_x11_surface_get_xid(surface);
    int x = 0;
    int y = 0;
    Window child = 0;
    // X11 coordinates are device pixels already.
    if (XTranslateCoordinates(xdisplay, xid, DefaultRootWindow(xdisplay), 0, 0, &x, &y, &child)) {
      return {x, y};
    }
  }
#endif
  (void)window;
  return {};
}

gui::Point window_origin(GtkWindow* window) {
  auto origin = surface_origin(window);
  double shadow_x = 0;
  double shadow_y = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &shadow_x, &shadow_y);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  // The transform is in logical pixels and the origin in physical ones: a surface at 100 with a 26
  // pixel shadow at scale 2 gives 152.
  origin.x += std::lround(shadow_x) * scale;
  origin.y += std::lround(shadow_y) * scale;
  return origin;
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

}  // namespace lumenote::gtk
