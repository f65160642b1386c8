// What the GTK services of the shell work on: the application, its window and web view, and
// the shared sets they consult. Filled in by the shell as the window comes up.
//
// Threads: GTK main thread only (services are called there by the page bridge).
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

#include "core/bridge/router.h"
#include "core/bridge/web_views.h"
#include "core/config/shell_config.h"
#include "core/files/allowed_paths.h"

namespace lumenote::gtk {

struct ShellState {
  const config::ShellConfig* config = nullptr;
  GtkApplication* application = nullptr;
  GtkWindow* window = nullptr;       // null until the window is created
  WebKitWebView* web_view = nullptr;  // null until the window is created
  std::shared_ptr<files::AllowedPaths> allowed_paths;
  std::shared_ptr<bridge::WebViews> web_views;
  // Told each time a menu item is chosen (its id); may be empty.
  std::function<void(const std::string& id)> on_menu_item_chosen;
};

// Adds the services that need GTK (dialog, window, webview, menu, image) to `router`.
void register_gtk_services(bridge::Router& router, ShellState& state);

}  // namespace lumenote::gtk
