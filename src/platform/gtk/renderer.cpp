#include "platform/gtk/renderer.h"

#include <cstdlib>

namespace lumenote::gtk {

gui::RendererChoice choose_window_renderer() {
  auto choice = gui::choose_renderer(gui::read_graphics_facts(services::process_environment()));
  // GTK reads GSK_RENDERER when it makes the window's renderer; set once, before any thread.
  if (!choice.renderer.empty()) setenv("GSK_RENDERER", choice.renderer.c_str(), 1);
  return choice;
}

}  // namespace lumenote::gtk
