/*
 * Adds icon locations to the theme GTK keeps for each display and looks up which image file that
 * theme picks for a name, so a lookup can find an added icon only after its location is registered
 * on the same display.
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

IconImage icon_image(GdkDisplay* display, const char* name, int size, int scale) {
  IconImage image;
  if (display == nullptr || name == nullptr) return image;
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  // Without the icon the theme would hand out its "missing image" picture.
  if (!gtk_icon_theme_has_icon(theme, name)) return image;
  GtkIconPaintable* paintable =
      gtk_icon_theme_lookup_icon(theme, name, nullptr, size, scale, GTK_TEXT_DIR_NONE, GtkIconLookupFlags{});
  // Null also when the icon has no file behind it; otherwise this is a new reference, released
  // below.
  GFile* file = paintable != nullptr ? gtk_icon_paintable_get_file(paintable) : nullptr;
  if (file != nullptr) {
    // Filled in before the image is decoded, so an unreadable file gives an address with width 0.
    char* address = g_file_get_uri(file);
    image.address = address != nullptr ? address : "";
    g_free(address);
    // The theme's paintable reports the size asked for; the image file says what it holds.
    if (GdkTexture* texture = gdk_texture_new_from_file(file, nullptr)) {
      image.width = gdk_texture_get_width(texture);
      g_object_unref(texture);
    }
    g_object_unref(file);
  }
  if (paintable != nullptr) g_object_unref(paintable);
  return image;
}

}  // namespace lumenote::gtk
