/*
 * Points the default display's icon theme at one more location, chosen by prefix between program
 * resources and a disk folder; a null location is ignored.
 */
#include "platform/gtk/app_icon.h"

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace lumenote::gtk {

void register_app_icon(const char* icon_dir_or_resource) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || icon_dir_or_resource == nullptr) return;
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);

  constexpr std::string_view kResourcePrefix = "resource://";
  const std::string_view location(icon_dir_or_resource);
  if (location.starts_with(kResourcePrefix)) {
    const std::string path(location.substr(kResourcePrefix.size()));
    gtk_icon_theme_add_resource_path(theme, path.c_str());
  } else {
    gtk_icon_theme_add_search_path(theme, icon_dir_or_resource);
  }
}

}  // namespace lumenote::gtk
