// The renderer GTK draws the window with: GTK's cairo renderer where GL can only be software,
// GTK's own choice otherwise (the rule is core/gui/renderer_choice.h).
//
// Threads: main thread, before GTK draws anything and before any other thread runs, since it
// may change the environment that GTK reads.
#pragma once

#include <string>

#include "core/gui/renderer_choice.h"

namespace lumenote::gtk {

// Reads the machine's graphics facts, decides, and sets GSK_RENDERER when the choice names a
// renderer. Costs a directory listing, no GL.
gui::RendererChoice choose_window_renderer();

}  // namespace lumenote::gtk
