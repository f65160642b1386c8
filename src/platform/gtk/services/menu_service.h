// "plugin:menu|...": menus the page builds item by item and shows as a popup at a point or as
// the window's menu (the header bar's menu button). The tree and its rules are core's
// (core/menu); this service keeps the page's handles, draws the tree as a GMenu for
// GtkPopoverMenu, and tells the page which item was chosen through the channel it passed as
// `handler` when making the item.
//
// Threads: GTK main thread only.
#pragma once

#include <memory>

#include "core/bridge/service.h"
#include "platform/gtk/shell_state.h"

namespace lumenote::gtk {

class MenuService final : public bridge::CommandTable {
 public:
  explicit MenuService(ShellState& state);
  ~MenuService() override;
  MenuService(const MenuService&) = delete;
  MenuService& operator=(const MenuService&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumenote::gtk
