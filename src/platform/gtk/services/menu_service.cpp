/*
 * Serves the page's menu commands: it builds item trees the page refers to by numeric handles,
 * draws them as GMenu models for the titlebar's menu button or for popovers over the web view, and
 * reports choices back. A changing command resolves handles to shared items, alters the tree and,
 * on success, redraws the window menu. Drawing gives items other than the standard ones fresh
 * actions in one group on the window, and choosing one leads through activate() to the shell's
 * hook and the page's channel. A rendering's actions last until drop(), so a new rendering is
 * shown before the old one is dropped.
 */
#include "platform/gtk/services/menu_service.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/base/json_writer.h"
#include "core/bridge/page_channel.h"
#include "core/gui/image_resource.h"
#include "core/gui/window_geometry.h"
#include "core/menu/menu_model.h"
#include "core/menu/menu_options.h"
#include "core/menu/menu_resource.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/gtk/services/service_support.h"

namespace lumenote::gtk {
namespace {

using bridge::ArgumentReader;
using bridge::CommandCall;
using ItemPtr = std::shared_ptr<menu::Item>;

// The window-level action group the drawn items activate ("lumenote-menu.<name>").
constexpr const char* kActionPrefix = "lumenote-menu";

// The shell's own actions (shell.cpp) that standard items stand for on Linux.
const char* standard_action(menu::Standard item) {
  using S = menu::Standard;
  // There is no default label, so a compiler that checks enum switches can point at a standard
  // item added later without a decision here.
  switch (item) {
    // These are GLib detailed action names: "win.edit::Copy" activates the action "edit" of the
    // "win" group with the string target "Copy", so one action serves all the editing items.
    case S::copy: return "win.edit::Copy";
    case S::cut: return "win.edit::Cut";
    case S::paste: return "win.edit::Paste";
    case S::select_all: return "win.edit::SelectAll";
    case S::undo: return "win.edit::Undo";
    case S::redo: return "win.edit::Redo";
    case S::minimize: return "win.minimize";
    case S::maximize: return "win.maximize";
    case S::fullscreen: return "win.fullscreen";
    case S::close_window: return "win.close";
    case S::quit: return "app.quit";
    case S::about: return "app.about";
    // A null result makes draw() leave the item out. The separator never gets this far from there,
    // since draw() turns it into a section break first.
    case S::separator:
    case S::hide:
    case S::hide_others:
    case S::show_all:
    case S::services:
    case S::bring_all_to_front:
      break;
  }
  return nullptr;
}

// Picks by what the variant holds: a string is a theme icon name, a shared image is turned into
// PNG bytes, and anything else gives null, which draw() takes as "no icon".
GObjectPtr<GIcon> icon_for(const menu::Icon& icon) {
  if (const auto* name = std::get_if<std::string>(&icon)) {
    return adopt(g_themed_icon_new(name->c_str()));
  }
  if (const auto* image = std::get_if<std::shared_ptr<const gui::RgbaImage>>(&icon)) {
    const auto& pixels = **image;
    GBytesPtr bytes(g_bytes_new(pixels.rgba.data(), pixels.rgba.size()));
    // The pixels are tightly packed RGBA, so a row is width times 4 bytes: an image 3 pixels wide
    // has a stride of 12. The bytes were copied into the GBytes above, so the texture does not
    // depend on the item's image living on.
    auto texture = adopt(gdk_memory_texture_new(static_cast<int>(pixels.width),
                                                static_cast<int>(pixels.height),
                                                GDK_MEMORY_R8G8B8A8, bytes.get(),
                                                std::size_t{pixels.width} * 4));
    // Menu attributes carry serialized icons; encoded bytes serialize, textures do not.
    GBytesPtr png(gdk_texture_save_to_png_bytes(texture.get()));
    return adopt(g_bytes_icon_new(png.get()));
  }
  return nullptr;
}

// Searches depth first and returns the first menu button it meets, the root itself included. A
// null root (a window without a titlebar) gives null, which callers treat as having no place for a
// window menu.
GtkMenuButton* find_menu_button(GtkWidget* root) {
  if (root == nullptr) return nullptr;
  if (GTK_IS_MENU_BUTTON(root)) return GTK_MENU_BUTTON(root);
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (auto* found = find_menu_button(child)) return found;
  }
  return nullptr;
}

// The JSON triple by which the page learns of an item: its handle, its id and its kind name, in
// that order, as in [7,"open",...].
std::string describe(bridge::ResourceId rid, const menu::Item& item) {
  json::Writer out;
  out.begin_array().value(rid).value(item.id()).value(menu::kind_name(item.kind())).end_array();
  return std::move(out).take();
}

}  // namespace

// All the state behind the commands. Items are shared: handles and the window menu keep them
// alive, while actions and handlers hold them weakly, so neither a drawn entry nor a registered
// channel prolongs an item's life.
struct MenuService::Impl {
  // A GMenu drawn from a tree, and the actions its items activate.
  struct Rendering {
    GObjectPtr<GMenu> model;
    // Names in the action group that this rendering added. drop() removes exactly these, which
    // lets several renderings share one group.
    std::vector<std::string> actions;
    bool shortcuts = false;  // whether the actions' accelerators are registered
    // Counted down across the whole tree, nested submenus included, because draw() passes the same
    // Rendering to its recursive calls.
    std::size_t budget = menu::kMaxDrawnItems;  // entries still to draw
  };

  // One popover on screen. It is held through unique_ptr so that its address stays fixed while the
  // vector grows: the "closed" handler and the idle source both carry that raw address.
  struct Popup {
    Impl* impl = nullptr;
    GtkWidget* popover = nullptr;  // a child of the web view until dropped
    Rendering rendering;
    guint cleanup = 0;  // the idle source that drops it once it closed
  };

  // An item's handler: a channel of the document that made the item.
  struct Handler {
    // Compared with the item on use, because the map's key is a bare address that a later item may
    // get again once this one is freed.
    std::weak_ptr<menu::Item> item;
    std::string webview_label;
    bridge::PageChannel channel;
  };

  // Per web view: the model that hands out ids, and the handle each item has there.
  struct ViewMenus {
    menu::Model model;
    // Keyed by address without owning the item, so an entry proves nothing until handle_of() has
    // checked it against the view's resources.
    std::map<const menu::Item*, bridge::ResourceId> handles;
  };

  // What an action's "activate" closure carries. The closure owns it and deletes it when the
  // action lets go of the handler.
  struct ActionTarget {
    Impl* impl;
    std::string name;
  };

  ShellState& state;
  GObjectPtr<GSimpleActionGroup> actions = adopt(g_simple_action_group_new());
  GtkWindow* actions_window = nullptr;
  // Action name to item. An item freed while still drawn leaves an expired pointer here, and
  // activating its entry then does nothing.
  std::map<std::string, std::weak_ptr<menu::Item>> activations;
  std::map<const menu::Item*, Handler> handlers;
  std::map<std::string, ViewMenus, std::less<>> views;
  // A strong reference: the installed menu keeps working after the page closes its own handle to
  // it.
  ItemPtr window_menu;
  Rendering window_rendering;
  std::vector<std::unique_ptr<Popup>> popups;
  WebKitWebView* watched_view = nullptr;
  gulong view_destroy_handler = 0;
  // Only ever counts up, so an action name is never used twice and an old and a new rendering of
  // the same tree can exist side by side.
  std::uint64_t next_action = 1;

  explicit Impl(ShellState& s) : state(s) {}

  // Runs after the shell (and its ShellState) is gone, so it touches only what it owns.
  ~Impl() {
    for (auto& popup : popups) {
      // A pending idle source would otherwise fire later with a pointer to a freed Popup.
      if (popup->cleanup != 0) g_source_remove(popup->cleanup);
      if (popup->popover != nullptr) {
        g_signal_handlers_disconnect_by_data(popup->popover, popup.get());
        gtk_widget_unparent(popup->popover);
      }
    }
    // GLib sets this pointer to null when the view is finalized, so a view that went first is not
    // touched here.
    if (watched_view != nullptr) {
      g_signal_handler_disconnect(watched_view, view_destroy_handler);
      g_object_remove_weak_pointer(G_OBJECT(watched_view), reinterpret_cast<gpointer*>(&watched_view));
    }
    // Nothing may activate an action that points back here any more.
    for (const auto& [name, item] : activations) g_action_map_remove_action(G_ACTION_MAP(actions.get()), name.c_str());
  }

  // --- handles ---------------------------------------------------------------------------

  ViewMenus& menus_of(const bridge::WebViewState& view) {
    auto found = views.find(view.label);
    if (found == views.end()) found = views.emplace(view.label, ViewMenus{}).first;
    return found->second;
  }

  // The item's handle in `view`, made when it has none (items the page did not make itself,
  // such as those of the default menu, get one when first shown to it).
  bridge::ResourceId handle_of(bridge::WebViewState& view, const ItemPtr& item) {
    // Reuses a handle only if it still resolves to this very item. The address alone is not
    // enough: the page may have closed the handle and the item been freed, with another item now
    // at the same address.
    auto& handles = menus_of(view).handles;
    if (const auto found = handles.find(item.get()); found != handles.end()) {
      const auto held = view.resources.get<menu::ItemResource>(found->second);
      if (held && held->item() == item) return found->second;
    }
    // Forget handles the page has closed since.
    std::erase_if(handles, [&view](const auto& entry) {
      return !view.resources.get<menu::ItemResource>(entry.second);
    });
    const auto rid = view.resources.add(std::make_shared<menu::ItemResource>(item));
    handles[item.get()] = rid;
    return rid;
  }

  // Turns a handle argument into the item. The result shares ownership, so the item lasts through
  // the command even if its handle is closed meanwhile.
  Result<ItemPtr> item_at(const bridge::WebViewState& view, const ArgumentReader& args,
                          std::string_view key) {
    auto rid = read_resource_id(args, key);
    if (!rid) return fail(rid.error());
    const auto held = view.resources.get<menu::ItemResource>(*rid);
    if (!held) return fail(invalid_resource(*rid));
    return held->item();
  }

  // Resolves the whole list before the caller changes anything: one bad entry fails the command
  // with the tree untouched. Order and repeated handles are passed on as given, and an empty list
  // is a valid result.
  Result<std::vector<ItemPtr>> items_at(const bridge::WebViewState& view, const ArgumentReader& args,
                                        std::string_view key) {
    auto list = args.value(key);
    if (!list) return fail(list.error());
    if (!list->is_array()) {
      return fail(args.failure(key, "invalid type: " + bridge::describe_json_value(*list) +
                                        ", expected a list of resource ids"));
    }
    std::vector<ItemPtr> items;
    for (const auto& entry : *list) {
      const auto rid = menu::resource_id(entry);
      if (!rid) {
        return fail(args.failure(key, "invalid type: " + bridge::describe_json_value(entry) +
                                          ", expected a resource id"));
      }
      const auto held = view.resources.get<menu::ItemResource>(*rid);
      if (!held) return fail(invalid_resource(*rid));
      items.push_back(held->item());
    }
    return items;
  }

  // A string is a theme name, a number is the handle of an image in the same view, and anything
  // else means no icon. The icon shares the image's pixels, so the page may close the image handle
  // afterwards.
  Result<menu::Icon> icon_from(const bridge::WebViewState& view, const menu::IconRequest& request) {
    if (const auto* name = std::get_if<std::string>(&request)) return menu::Icon{*name};
    if (const auto* rid = std::get_if<std::uint32_t>(&request)) {
      const auto image = view.resources.get<gui::ImageResource>(*rid);
      if (!image) return fail(invalid_resource(*rid));
      return menu::Icon{image->image()};
    }
    return menu::Icon{};
  }

  // --- drawing ---------------------------------------------------------------------------

  void attach_actions() {
    // Inserts the group once per window. Actions added later need no new call, since GTK looks
    // them up in the same group.
    if (state.window != nullptr && actions_window != state.window) {
      gtk_widget_insert_action_group(GTK_WIDGET(state.window), kActionPrefix,
                                     G_ACTION_GROUP(actions.get()));
      actions_window = state.window;
    }
  }

  // Makes one action for one drawn entry and returns its name without the group prefix. The same
  // item drawn in the window menu and in a popup has two actions, each with its own name.
  std::string add_action(const ItemPtr& item, bool enabled) {
    const std::string name = "item" + std::to_string(next_action++);
    GSimpleAction* action =
        item->kind() == menu::Kind::check
            ? g_simple_action_new_stateful(name.c_str(), nullptr,
                                           g_variant_new_boolean(item->stored_checked()))
            : g_simple_action_new(name.c_str(), nullptr);
    g_simple_action_set_enabled(action, enabled);
    g_signal_connect_data(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
          auto* target = static_cast<ActionTarget*>(data);
          target->impl->activate(target->name, self);
        }),
        new ActionTarget{this, name},
        +[](gpointer data, GClosure*) { delete static_cast<ActionTarget*>(data); },
        GConnectFlags{});
    g_action_map_add_action(G_ACTION_MAP(actions.get()), G_ACTION(action));
    // The action map took its own reference, so removing the action from the map is what ends it.
    g_object_unref(action);
    activations[name] = item;
    return name;
  }

  // Fills `target` depth first. Separators become section boundaries, since GMenu has no separator
  // entry: A, B, separator, C gives two sections, [A, B] and [C]. `enabled` is false below a
  // disabled submenu.
  void draw(GMenu* target, const menu::Item::Items& items, bool enabled, Rendering& rendering) {
    auto section = adopt(g_menu_new());
    const auto close_section = [&] {
      // An empty section is kept and reused, so leading, trailing or doubled separators leave no
      // stray lines in the menu.
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0) return;
      g_menu_append_section(target, nullptr, G_MENU_MODEL(section.get()));
      section = adopt(g_menu_new());
    };
    for (const auto& item : items) {
      // Separators and submenus use up the budget too. With 3 left, a submenu takes one and its
      // two children the rest, and the entry after the submenu is not drawn.
      if (rendering.budget == 0) break;
      --rendering.budget;
      const auto label = menu::literal_label(item->stored_text());
      switch (item->kind()) {
        case menu::Kind::menu:
          break;  // the model never puts a Menu inside another
        case menu::Kind::submenu: {
          auto submenu = adopt(g_menu_new());
          // The submenu entry itself has no action to disable, so its disabled state is carried
          // down to the actions of its items instead. Standard items are outside this: their
          // entries follow the state of the shell's own actions.
          draw(submenu.get(), item->children(), enabled && item->stored_enabled(), rendering);
          // An empty submenu means nothing in a popover (the window menu skips its empty Help).
          if (g_menu_model_get_n_items(G_MENU_MODEL(submenu.get())) > 0) {
            g_menu_append_submenu(section.get(), label.c_str(), G_MENU_MODEL(submenu.get()));
          }
          break;
        }
        case menu::Kind::predefined: {
          if (item->standard() == menu::Standard::separator) {
            close_section();
            break;
          }
          const char* action = standard_action(item->standard());
          if (action != nullptr) g_menu_append(section.get(), label.c_str(), action);
          break;
        }
        case menu::Kind::item:
        case menu::Kind::check:
        case menu::Kind::icon: {
          const auto name = add_action(item, enabled && item->stored_enabled());
          rendering.actions.push_back(name);
          const auto detailed = std::string(kActionPrefix) + "." + name;
          auto entry = adopt(g_menu_item_new(label.c_str(), detailed.c_str()));
          if (const auto& accelerator = item->stored_accelerator()) {
            const auto text = menu::accelerator_to_gtk(*accelerator);
            guint key = 0;
            GdkModifierType modifiers{};
            // An accelerator GTK cannot parse is left off and the item is still drawn. The "accel"
            // attribute only shows the text; the key works because of the registration below,
            // which popups skip so that a passing popup does not claim a window-wide shortcut.
            if (gtk_accelerator_parse(text.c_str(), &key, &modifiers)) {
              g_menu_item_set_attribute(entry.get(), "accel", "s", text.c_str());
              if (rendering.shortcuts && state.application != nullptr) {
                const char* const accels[] = {text.c_str(), nullptr};
                gtk_application_set_accels_for_action(state.application, detailed.c_str(), accels);
              }
            }
          }
          if (item->kind() == menu::Kind::icon) {
            if (auto icon = icon_for(item->stored_icon())) {
              g_menu_item_set_icon(entry.get(), icon.get());
            }
          }
          g_menu_append_item(section.get(), entry.get());
          break;
        }
      }
    }
    // Entries after the last separator are still in the open section and would be lost without
    // this.
    close_section();
  }

  // Builds a complete rendering without showing it. The caller owns the result and must hand it to
  // drop(); merely destroying it would leave its actions and shortcuts registered.
  Rendering render(const menu::Item& root, bool shortcuts) {
    attach_actions();
    Rendering rendering;
    rendering.model = adopt(g_menu_new());
    rendering.shortcuts = shortcuts;
    draw(rendering.model.get(), root.children(), true, rendering);
    return rendering;
  }

  // Takes back the shortcuts and actions of one rendering. Shortcuts are cleared by setting an
  // empty, null-terminated list for the action's full name. The final reset makes a second call
  // harmless.
  void drop(Rendering& rendering) {
    for (const auto& name : rendering.actions) {
      if (rendering.shortcuts && state.application != nullptr) {
        const char* const none[] = {nullptr};
        const auto detailed = std::string(kActionPrefix) + "." + name;
        gtk_application_set_accels_for_action(state.application, detailed.c_str(), none);
      }
      g_action_map_remove_action(G_ACTION_MAP(actions.get()), name.c_str());
      activations.erase(name);
    }
    rendering = {};
  }

  // Runs when a drawn entry or its shortcut is used. The order matters: a check item is flipped
  // first, so the shell's hook and the page find the new value when they hear of the choice.
  void activate(const std::string& name, GSimpleAction* action) {
    const auto found = activations.find(name);
    if (found == activations.end()) return;
    // Holding the item here keeps it alive even if the shell's hook below causes the tree to
    // change.
    const auto item = found->second.lock();
    if (!item) return;
    if (item->kind() == menu::Kind::check) {
      const bool checked = !item->stored_checked();
      (void)item->set_checked(checked);
      // A simple action with an "activate" handler does not toggle by itself, so the drawn mark
      // changes only through this call.
      g_simple_action_set_state(action, g_variant_new_boolean(checked));
    }
    if (state.on_menu_item_chosen) state.on_menu_item_chosen(item->id());
    drop_gone_handlers();
    const auto handler = handlers.find(item.get());
    // The second test guards against an entry whose address matches but which was made for an
    // earlier item.
    if (handler != handlers.end() && handler->second.item.lock() == item) {
      handler->second.channel.send(json_string(item->id()));
    }
  }

  // Handlers of items that are gone, or of documents their web view no longer shows, hear
  // nothing more.
  void drop_gone_handlers() {
    std::erase_if(handlers, [this](const auto& entry) {
      const auto& handler = entry.second;
      const auto view = state.web_views ? state.web_views->find(handler.webview_label) : nullptr;
      return handler.item.expired() || !view || !view->shows(handler.channel.document());
    });
  }

  // Draws the window menu again after a change, so it always shows the tree as it is.
  void refresh() {
    // With no menu installed there is nothing to redraw, so changes to a tree the page is still
    // building cost nothing here. Popups already open keep the drawing they were made with.
    if (!window_menu || state.window == nullptr) return;
    auto* button = find_menu_button(gtk_window_get_titlebar(state.window));
    if (button == nullptr) return;
    // New first, old last: the button gets the fresh model before the old actions go, so it never
    // shows entries whose actions are gone. Both sets can be registered at once because their
    // names differ, and dropping the old ones clears only their own shortcuts.
    auto fresh = render(*window_menu, true);
    gtk_menu_button_set_menu_model(button, G_MENU_MODEL(fresh.model.get()));
    drop(window_rendering);
    window_rendering = std::move(fresh);
  }

  // Everything that can fail is checked before `window_menu` is assigned, so a refused call leaves
  // the earlier menu in place.
  Result<void> install(const ItemPtr& item) {
    if (item->kind() != menu::Kind::menu) {
      return fail("only a Menu can be the window's menu, not " + item->describe());
    }
    if (state.window == nullptr || find_menu_button(gtk_window_get_titlebar(state.window)) == nullptr) {
      return fail("the window has no menu button");
    }
    window_menu = item;
    refresh();
    return {};
  }

  // --- popups ----------------------------------------------------------------------------

  gui::Point pointer_in_view() {
    // Finds the pointer in web view coordinates in two steps: from surface to native by taking off
    // the window's shadow, then from native to view through the widget tree. A surface x of 120
    // with a shadow of 20 is 100 in the native; a view starting 30 further in sees 70.
    GtkWidget* view = GTK_WIDGET(state.web_view);
    GtkNative* native = gtk_widget_get_native(view);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    double x = 0;
    double y = 0;
    // Any failure, or a pointer outside the view, gives a value-initialized Point, so the popup
    // still has somewhere to open.
    if (surface == nullptr || pointer == nullptr ||
        !gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr)) {
      return {};
    }
    double shadow_x = 0;
    double shadow_y = 0;
    gtk_native_get_surface_transform(native, &shadow_x, &shadow_y);
    const graphene_point_t in_native = GRAPHENE_POINT_INIT(static_cast<float>(x - shadow_x),
                                                           static_cast<float>(y - shadow_y));
    graphene_point_t in_view = GRAPHENE_POINT_INIT(0.0F, 0.0F);
    if (!gtk_widget_compute_point(GTK_WIDGET(native), view, &in_native, &in_view)) return {};
    const auto inside = [](float value, int limit) { return value >= 0.0F && value < static_cast<float>(limit); };
    if (!inside(in_view.x, gtk_widget_get_width(view)) || !inside(in_view.y, gtk_widget_get_height(view))) {
      return {};
    }
    return {std::lround(in_view.x), std::lround(in_view.y)};
  }

  void watch_view() {
    // popup() has already made sure that there is a web view. Repeated popups over the same view
    // find it watched and return here, so the handler is connected once.
    if (watched_view == state.web_view) return;
    if (watched_view != nullptr) {
      g_signal_handler_disconnect(watched_view, view_destroy_handler);
      g_object_remove_weak_pointer(G_OBJECT(watched_view), reinterpret_cast<gpointer*>(&watched_view));
    }
    watched_view = state.web_view;
    g_object_add_weak_pointer(G_OBJECT(watched_view), reinterpret_cast<gpointer*>(&watched_view));
    // Popovers are children of the web view; they must go before it does.
    view_destroy_handler = g_signal_connect(
        watched_view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
          auto& impl = *static_cast<Impl*>(self);
          // close_popup() rather than finish_popup(), which would erase from the vector while this
          // loop walks it.
          for (auto& popup : impl.popups) impl.close_popup(*popup);
          impl.popups.clear();
        }),
        this);
  }

  // Takes a popup off the screen and frees its actions, but leaves the Popup itself to the caller.
  // Each part is cleared as it goes, so calling it again does nothing.
  void close_popup(Popup& popup) {
    if (popup.cleanup != 0) g_source_remove(popup.cleanup);
    popup.cleanup = 0;
    if (popup.popover != nullptr) {
      // Disconnected before the unparenting, so a "closed" emitted during teardown cannot schedule
      // another cleanup for this Popup.
      g_signal_handlers_disconnect_by_data(popup.popover, &popup);
      // The web view holds the popover as its child and no other reference is kept here, so this
      // releases it.
      gtk_widget_unparent(popup.popover);
      popup.popover = nullptr;
    }
    drop(popup.rendering);
  }

  // Frees `done`; the caller must not touch it afterwards.
  void finish_popup(Popup* done) {
    close_popup(*done);
    std::erase_if(popups, [done](const std::unique_ptr<Popup>& entry) { return entry.get() == done; });
  }

  Result<void> popup(const ItemPtr& root, std::optional<gui::Point> at) {
    if (root->kind() != menu::Kind::menu && root->kind() != menu::Kind::submenu) {
      return fail("only a Menu or a Submenu can pop up, not " + root->describe());
    }
    if (state.web_view == nullptr) return fail("the window is gone");
    watch_view();
    // Without a position from the page, the popup opens at the pointer.
    const auto point = at.value_or(pointer_in_view());
    auto entry = std::make_unique<Popup>();
    // Shortcuts are off: the popup shows its accelerators without registering them.
    entry->rendering = render(*root, false);
    entry->popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(entry->rendering.model.get()));
    gtk_widget_set_parent(entry->popover, GTK_WIDGET(state.web_view));
    gtk_popover_set_has_arrow(GTK_POPOVER(entry->popover), FALSE);
    gtk_popover_set_position(GTK_POPOVER(entry->popover), GTK_POS_BOTTOM);
    gtk_widget_set_halign(entry->popover, GTK_ALIGN_START);
    // A rectangle of one pixel at the point. With no arrow, the position below and the start
    // alignment, the menu's corner sits at it, as a context menu's does.
    const GdkRectangle target{static_cast<int>(point.x), static_cast<int>(point.y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(entry->popover), &target);
    // GtkPopoverMenu closes before it activates the chosen item, so the popup and its actions
    // are dropped only once the main loop is idle again.
    entry->impl = this;
    g_signal_connect(entry->popover, "closed", G_CALLBACK(+[](GtkPopover*, gpointer data) {
                       auto& closed = *static_cast<Popup*>(data);
                       // One cleanup is enough, even if the popover reports closing more than once
                       // before the loop is idle.
                       if (closed.cleanup != 0) return;
                       closed.cleanup = g_idle_add(+[](gpointer self) -> gboolean {
                         auto* done = static_cast<Popup*>(self);
                         // This source ends through its return value, so it is forgotten first;
                         // otherwise close_popup() would try to remove it as well.
                         done->cleanup = 0;
                         done->impl->finish_popup(done);
                         return G_SOURCE_REMOVE;
                       }, data);
                     }),
                     entry.get());
    gtk_popover_popup(GTK_POPOVER(entry->popover));
    // Even a popover that closes at once is found here by its cleanup, since that waits for the
    // main loop and so runs after this line.
    popups.push_back(std::move(entry));
    return {};
  }
};

MenuService::~MenuService() = default;

namespace {

using Impl = MenuService::Impl;
using View = bridge::WebViewState;

// Turns an outcome without a value into a command's answer: JSON null on success, the error's text
// otherwise.
Result<std::string> done_or(Result<void> outcome) {
  if (!outcome) return fail(outcome.error());
  return bridge::json_null();
}

std::string boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

MenuService::MenuService(ShellState& state)
    : CommandTable("menu"), impl_(std::make_unique<Impl>(state)) {
  using Body = std::function<Result<std::string>(Impl&, View&, const ArgumentReader&)>;
  using ItemBody = std::function<Result<std::string>(Impl&, View&, const ItemPtr&, const ArgumentReader&)>;
  // The three helpers here nest: each resolves one more thing and passes it on. This one finds the
  // calling web view, so a body works only with the handles of the view that called.
  const auto command = [this](std::string name, Body body) {
    on(std::move(name), [impl = impl_.get(), body = std::move(body)](const CommandCall& call) -> Result<std::string> {
      auto view = caller_view(impl->state, call);
      if (!view) return fail(view.error());
      return body(*impl, **view, ArgumentReader(call));
    });
  };
  // Commands about one item: {rid, ...}.
  const auto item_command = [&command](std::string name, ItemBody body) {
    // Only `body` moves into the registered command. The reference to `command` is used while the
    // constructor runs and must not be captured in the inner lambda, which outlives it.
    command(std::move(name), [body = std::move(body)](Impl& impl, View& view, const ArgumentReader& args) -> Result<std::string> {
      auto item = impl.item_at(view, args, "rid");
      if (!item) return fail(item.error());
      return body(impl, view, *item, args);
    });
  };
  // Commands that change a tree: the window menu is drawn again afterwards.
  const auto changing = [&item_command](std::string name, ItemBody body) {
    item_command(std::move(name), [body = std::move(body)](Impl& impl, View& view, const ItemPtr& item,
                                                          const ArgumentReader& args) -> Result<std::string> {
      auto outcome = body(impl, view, item, args);
      // Redraws whether or not the item belongs to the window menu. After a failure nothing is
      // redrawn.
      if (outcome) impl.refresh();
      return outcome;
    });
  };

  // Arguments, icon, children and channel are all resolved before the item is created, and its
  // handle is given out last. A call that fails on the way therefore leaves no handle or handler
  // behind.
  command("new", [](Impl& impl, View& view, const ArgumentReader& args) -> Result<std::string> {
    auto kind_name = args.string("kind");
    if (!kind_name) return fail(kind_name.error());
    const auto kind = menu::kind_named(*kind_name);
    if (!kind) {
      return fail(args.failure("kind", "unknown menu item kind " + json_string(*kind_name) +
                                           ", expected Menu, Submenu, MenuItem, Check, Icon or Predefined"));
    }
    auto options = args.optional_value("options");
    if (!options) return fail(options.error());
    auto request = menu::read_new_item(*kind, options->has_value() ? &**options : nullptr);
    if (!request) return fail(args.failure("options", request.error()));
    auto icon = impl.icon_from(view, request->icon);
    if (!icon) return fail(icon.error());
    request->fields.icon = std::move(icon).value();
    std::vector<ItemPtr> children;
    for (const auto rid : request->items) {
      const auto held = view.resources.get<menu::ItemResource>(rid);
      if (!held) return fail(invalid_resource(rid));
      children.push_back(held->item());
    }
    std::optional<std::uint64_t> channel;
    if (auto handler = args.optional_value("handler"); !handler) {
      return fail(handler.error());
    } else if (*handler) {
      // Read only when the argument is present: an item without a handler is allowed, while a
      // malformed one is an error.
      auto id = bridge::read_channel_id(args, "handler");
      if (!id) return fail(id.error());
      channel = *id;
    }
    auto item = impl.menus_of(view).model.create(request->fields);
    if (!item) return fail(item.error());
    if (!children.empty()) {
      if (auto added = (*item)->append(children); !added) return fail(added.error());
    }
    if (channel) {
      // Clearing out here as well as in activate() keeps handlers from piling up when pages make
      // items that are never chosen.
      impl.drop_gone_handlers();
      impl.handlers.insert_or_assign(
          (*item).get(), Impl::Handler{*item, view.label,
                                       bridge::PageChannel(view.pusher, args.call().caller.document, *channel)});
    }
    json::Writer out;
    out.begin_array().value(impl.handle_of(view, *item)).value((*item)->id()).end_array();
    return std::move(out).take();
  });
  // Only builds the menu and returns its handle; it appears in the window once the page passes it
  // to one of the set_as commands. Without a configuration it is built from an empty list.
  command("create_default", [](Impl& impl, View& view, const ArgumentReader&) -> Result<std::string> {
    const std::vector<config::Menu> none;
    const auto& menus = impl.state.config ? impl.state.config->menu : none;
    auto bar = menu::build_default_menu(impl.menus_of(view).model, menus);
    if (!bar) return fail(bar.error());
    json::Writer out;
    out.begin_array().value(impl.handle_of(view, *bar)).value((*bar)->id()).end_array();
    return std::move(out).take();
  });

  changing("append", [](Impl& impl, View& view, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto items = impl.items_at(view, args, "items");
    if (!items) return fail(items.error());
    return done_or(item->append(*items));
  });
  changing("prepend", [](Impl& impl, View& view, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto items = impl.items_at(view, args, "items");
    if (!items) return fail(items.error());
    return done_or(item->prepend(*items));
  });
  changing("insert", [](Impl& impl, View& view, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto items = impl.items_at(view, args, "items");
    if (!items) return fail(items.error());
    auto position = args.unsigned_integer("position");
    if (!position) return fail(position.error());
    return done_or(item->insert(static_cast<std::size_t>(*position), *items));
  });
  // Both handles must resolve: "rid" names the parent and "item" the child to take out of it.
  changing("remove", [](Impl& impl, View& view, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto removed = impl.item_at(view, args, "item");
    if (!removed) return fail(removed.error());
    return done_or(item->remove(**removed));
  });
  changing("remove_at", [](Impl& impl, View& view, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto position = args.unsigned_integer("position");
    if (!position) return fail(position.error());
    auto removed = item->remove_at(static_cast<std::size_t>(*position));
    if (!removed) return fail(removed.error());
    // Null tells the page that no item was taken out, as opposed to an error.
    if (!*removed) return bridge::json_null();
    // The removed item gets a handle if it had none, so the page can put it somewhere else.
    return describe(impl.handle_of(view, *removed), **removed);
  });
  // Children the page did not create get their handles here. Asking again returns the same handles
  // as long as the page has not closed them.
  item_command("items", [](Impl& impl, View& view, const ItemPtr& item, const ArgumentReader&) -> Result<std::string> {
    auto items = item->items();
    if (!items) return fail(items.error());
    std::string out = "[";
    for (const auto& child : **items) {
      // The opening bracket makes the size 1, so the comma is skipped before the first child only.
      if (out.size() > 1) out += ',';
      out += describe(impl.handle_of(view, child), *child);
    }
    return out + "]";
  });
  item_command("get", [](Impl& impl, View& view, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto id = args.string("id");
    if (!id) return fail(id.error());
    // Called just for its error: an item that cannot list children is reported as such, while an
    // unknown id in one that can answers null.
    if (auto items = item->items(); !items) return fail(items.error());
    const auto found = item->find(*id);
    return found ? describe(impl.handle_of(view, found), *found) : bridge::json_null();
  });
  // Answers as soon as the popover is shown. The choice arrives later, through the chosen item's
  // handler.
  item_command("popup", [](Impl& impl, View&, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto at = gui::read_optional_point(args, "at");
    if (!at) return fail(at.error());
    return done_or(impl.popup(item, *at));
  });

  item_command("text", [](Impl&, View&, const ItemPtr& item, const ArgumentReader&) -> Result<std::string> {
    auto text = item->text();
    if (!text) return fail(text.error());
    return json_string(*text);
  });
  changing("set_text", [](Impl&, View&, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto text = args.string("text");
    if (!text) return fail(text.error());
    return done_or(item->set_text(std::move(text).value()));
  });
  item_command("is_enabled", [](Impl&, View&, const ItemPtr& item, const ArgumentReader&) -> Result<std::string> {
    auto enabled = item->enabled();
    if (!enabled) return fail(enabled.error());
    return boolean(*enabled);
  });
  changing("set_enabled", [](Impl&, View&, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto enabled = args.boolean("enabled");
    if (!enabled) return fail(enabled.error());
    return done_or(item->set_enabled(*enabled));
  });
  // Reflects clicks as well as "set_checked", since activate() stores the new state in the item.
  item_command("is_checked", [](Impl&, View&, const ItemPtr& item, const ArgumentReader&) -> Result<std::string> {
    auto checked = item->checked();
    if (!checked) return fail(checked.error());
    return boolean(*checked);
  });
  changing("set_checked", [](Impl&, View&, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto checked = args.boolean("checked");
    if (!checked) return fail(checked.error());
    return done_or(item->set_checked(*checked));
  });
  changing("set_accelerator", [](Impl&, View&, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto text = args.optional_string("accelerator");
    if (!text) return fail(text.error());
    std::optional<menu::Accelerator> accelerator;
    // With no accelerator given, the empty optional is stored, which takes the shortcut away; the
    // redraw then registers none for the item.
    if (*text) {
      auto parsed = menu::parse_accelerator(**text);
      if (!parsed) return fail(args.failure("accelerator", parsed.error()));
      accelerator = std::move(parsed).value();
    }
    return done_or(item->set_accelerator(std::move(accelerator)));
  });
  changing("set_icon", [](Impl& impl, View& view, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto value = args.optional_value("icon");
    if (!value) return fail(value.error());
    // An absent icon is read as JSON null, so leaving it out and sending null mean the same.
    auto request = menu::read_icon(value->value_or(nlohmann::json()));
    if (!request) return fail(args.failure("icon", request.error()));
    auto icon = impl.icon_from(view, *request);
    if (!icon) return fail(icon.error());
    return done_or(item->set_icon(std::move(icon).value()));
  });

  // One window, one menu button: the application's menu and the window's menu are the same
  // place on Linux.
  item_command("set_as_app_menu", [](Impl& impl, View&, const ItemPtr& item, const ArgumentReader&) -> Result<std::string> {
    return done_or(impl.install(item));
  });
  item_command("set_as_window_menu", [](Impl& impl, View&, const ItemPtr& item, const ArgumentReader& args) -> Result<std::string> {
    auto label = args.optional_string("label");
    if (!label) return fail(label.error());
    // Without a label the main window is meant. Any other label is refused, since this service
    // draws into one window only.
    const auto wanted = label->value_or(std::string(main_window_label(impl.state)));
    if (wanted != main_window_label(impl.state)) return fail("window not found: " + wanted);
    return done_or(impl.install(item));
  });
  // macOS-only places with no Linux counterpart.
  for (const char* name : {"set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp"}) {
    // They succeed without reading their arguments, so a page that calls them on every platform
    // needs no special case for this one.
    on(name, [](const CommandCall&) -> Result<std::string> { return bridge::json_null(); });
  }
}

}  // namespace lumenote::gtk
