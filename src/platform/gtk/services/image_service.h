// "plugin:image|...": images the page holds by handle, made from RGBA pixels, from encoded
// bytes (PNG, JPEG, WebP, ... whatever gdk-pixbuf has loaders for) or from a file in the
// allowed set, and read back as RGBA.
//
// Threads: GTK main thread (decoding runs there too: images for menus and previews are small).
#pragma once

#include "core/bridge/service.h"
#include "platform/gtk/shell_state.h"

namespace lumenote::gtk {

class ImageService final : public bridge::CommandTable {
 public:
  explicit ImageService(ShellState& state);

 private:
  ShellState& state_;
};

}  // namespace lumenote::gtk
