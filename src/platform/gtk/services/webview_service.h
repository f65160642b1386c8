// "plugin:webview|...": the shell's web views, where they sit in their window and how large
// they are, and the WebKit inspector of development builds. Commands about one web view take
// an optional {label} (default "main").
//
// Threads: GTK main thread only.
#pragma once

#include "core/bridge/service.h"
#include "platform/gtk/shell_state.h"

namespace lumenote::gtk {

class WebViewService final : public bridge::CommandTable {
 public:
  explicit WebViewService(ShellState& state);

 private:
  using Query = std::function<Result<std::string>(WebKitWebView*)>;
  void on_view(std::string command, Query query);
  ShellState& state_;
};

}  // namespace lumenote::gtk
