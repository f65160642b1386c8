#include "platform/gtk/shell_state.h"

namespace lumenote::gtk {

void register_gtk_services(bridge::Router& router, ShellState& state) {
  (void)router;
  (void)state;
}

}  // namespace lumenote::gtk
