// Makes the application's icon findable by name (the application identifier) without
// installing anything into the system's icon folders, so gtk_window_set_icon_name and the
// about dialog's logo show it.
//
// Threads: GTK main thread, after GTK is initialised (it needs the default display).
#pragma once

namespace lumenote::gtk {

// Adds an icon-theme location to the default display's icon theme:
//   "resource:///some/path"  a path in the program's resources laid out like the hicolor theme
//                            (<size>x<size>/apps/<name>.png), such as app::kAppIconResource;
//   anything else            a folder holding a hicolor/<size>x<size>/apps/ tree, such as the
//                            build tree's icons/ folder.
// Does nothing without a display.
void register_app_icon(const char* icon_dir_or_resource);

}  // namespace lumenote::gtk
