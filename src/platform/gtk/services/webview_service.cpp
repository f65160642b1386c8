#include "platform/gtk/services/webview_service.h"

#include "core/base/json_writer.h"
#include "core/gui/window_geometry.h"
#include "platform/gtk/services/service_support.h"

namespace lumenote::gtk {

void WebViewService::on_view(std::string command, Query query) {
  on(std::move(command), [this, query = std::move(query)](const bridge::CommandCall& call) -> Result<std::string> {
    auto label = gui::read_label(bridge::ArgumentReader(call));
    if (!label) return fail(label.error());
    // The shell shows one web view, under the main window's label.
    if (*label != main_window_label(state_) || state_.web_view == nullptr) {
      return fail("webview not found: " + *label);
    }
    return query(state_.web_view);
  });
}

WebViewService::WebViewService(ShellState& state) : CommandTable("webview"), state_(state) {
  on("get_all_webviews", [this](const bridge::CommandCall&) -> Result<std::string> {
    json::Writer out;
    out.begin_array();
    if (state_.web_views) {
      for (const auto& view : state_.web_views->all()) {
        out.begin_object().key("label").value(view->label).key("windowLabel").value(view->window_label).end_object();
      }
    }
    out.end_array();
    return std::move(out).take();
  });
  // Where the web view's top-left corner is inside its window (below the header bar).
  on_view("webview_position", [this](WebKitWebView* view) -> Result<std::string> {
    if (state_.window == nullptr) return gui::point_json({});
    return gui::point_json(physical_offset(GTK_WIDGET(view), GTK_WIDGET(state_.window)));
  });
  on_view("webview_size", [](WebKitWebView* view) -> Result<std::string> {
    return gui::extent_json(physical_size(GTK_WIDGET(view)));
  });
  // Only builds with developer extras (debug and development builds) have an inspector; in
  // the others the command does nothing.
  on_view("internal_toggle_devtools", [](WebKitWebView* view) -> Result<std::string> {
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) {
      return bridge::json_null();
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return bridge::json_null();
  });
}

}  // namespace lumenote::gtk
