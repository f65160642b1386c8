// "plugin:dialog|save": the system's save dialog, modal to the window. The file the user picks
// joins the allowed set before the call resolves with its path, so the page can write it next;
// cancelling resolves null. One save dialog at a time.
//
// Threads: GTK main thread. The call is kept while the dialog is up and settled from its
// response.
#pragma once

#include <memory>

#include "core/bridge/service.h"
#include "platform/gtk/shell_state.h"

namespace lumenote::gtk {

class DialogService final : public bridge::CommandTable {
 public:
  explicit DialogService(ShellState& state);
  ~DialogService() override;

  struct PendingSave;

 private:
  void save(bridge::CommandCall& call);
  ShellState& state_;
  std::unique_ptr<PendingSave> pending_;
};

}  // namespace lumenote::gtk
