// Makes the application's icon findable by name (the application identifier) without
// installing anything into the system's icon folders, so gtk_window_set_icon_name and the
// about dialog's logo show it.
//
// Threads: GTK main thread, after GTK is initialised (it needs the default display).
#pragma once

#include <gdk/gdk.h>

#include <string>

namespace lumenote::gtk {

// Adds an icon-theme location to the default display's icon theme:
//   "resource:///some/path"  a path in the program's resources laid out like the hicolor theme
//                            (<size>x<size>/apps/<name>.png), such as app::kAppIconResource;
//   anything else            a folder holding a hicolor/<size>x<size>/apps/ tree, such as the
//                            build tree's icons/ folder.
// Does nothing without a display.
void register_app_icon(const char* icon_dir_or_resource);

// The image the display's icon theme draws `name` from at `size` logical pixels on a screen of
// `scale`, as GTK picks it for a window icon or an image widget: its address and its width in
// pixels. An icon is sharp there when the image is at least size × scale wide; a narrower one
// is stretched. Width 0 when the theme has no such icon or the image cannot be read.
struct IconImage {
  std::string address;  // "resource:///…/256x256/apps/<name>.png", a file:// address, or empty
  int width = 0;
};
[[nodiscard]] IconImage icon_image(GdkDisplay* display, const char* name, int size, int scale);

}  // namespace lumenote::gtk
