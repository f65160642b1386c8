// "plugin:window|...": read-only queries about the shell's window and the monitors, and
// toggling maximized. Every command takes an optional {label} (default "main").
//
// Threads: GTK main thread only (the page bridge calls services there).
#pragma once

#include "core/bridge/service.h"
#include "platform/gtk/shell_state.h"

namespace lumenote::gtk {

class WindowService final : public bridge::CommandTable {
 public:
  explicit WindowService(ShellState& state);

 private:
  using Query = std::function<Result<std::string>(GtkWindow*, const bridge::ArgumentReader&)>;
  void on_window(std::string command, Query query);
  ShellState& state_;
};

}  // namespace lumenote::gtk
