/*
 * Gives the router the GTK-side services, all built on one shared ShellState, so that bridge calls
 * can reach them.
 */
#include "platform/gtk/shell_state.h"
#include "platform/gtk/services/dialog_service.h"
#include "platform/gtk/services/image_service.h"
#include "platform/gtk/services/menu_service.h"
#include "platform/gtk/services/webview_service.h"
#include "platform/gtk/services/window_service.h"

namespace lumenote::gtk {

void register_gtk_services(bridge::Router& router, ShellState& state) {
  // No pointer is kept here, so after this call a service lives only as long as the router side
  // holds it.
  router.add_service(std::make_shared<DialogService>(state));
  router.add_service(std::make_shared<WindowService>(state));
  router.add_service(std::make_shared<WebViewService>(state));
  router.add_service(std::make_shared<MenuService>(state));
  router.add_service(std::make_shared<ImageService>(state));
}

}  // namespace lumenote::gtk
