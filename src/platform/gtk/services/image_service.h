// "plugin:image|...": images the page holds by handle, made from RGBA pixels, from encoded
// bytes (PNG, JPEG, WebP, ... whatever gdk-pixbuf has loaders for) or from a file in the
// allowed set, and read back as RGBA.
//
// Threads: commands arrive on the GTK main thread. Reading and decoding run on a worker of the
// service's own, one image at a time: a large or hostile file never holds up the window, and
// no more than one picture's pixels are being decoded at once.
#pragma once

#include <functional>

#include "core/base/result.h"
#include "core/bridge/service.h"
#include "core/bridge/task_runtime.h"
#include "core/gui/rgba_image.h"
#include "platform/gtk/shell_state.h"

namespace lumenote::gtk {

class ImageService final : public bridge::CommandTable {
 public:
  explicit ImageService(ShellState& state);

 private:
  // Runs `work` on the decoding worker and settles `call` with a handle to its image.
  void decode_later(bridge::CommandCall& call, std::function<Result<gui::RgbaImage>()> work);

  ShellState& state_;
  bridge::TaskRuntime decoder_{1};
};

}  // namespace lumenote::gtk
