// The menus a page builds ("plugin:menu|..."): a tree of items with ids, texts, enabled and
// checked states, shortcuts and icons. The rules live here; the toolkit layer only draws a
// tree and reports which item was chosen.
//
// Kinds and what each has:
//   Menu        items                         (a top-level menu; never inside another menu)
//   Submenu     text, enabled, items
//   MenuItem    text, enabled, accelerator
//   Check       text, enabled, checked, accelerator
//   Icon        text, enabled, accelerator, icon
//   Predefined  text                          (a standard item: Copy, Quit, Separator, ...)
// An item may sit in several menus, but at most once in each, and a submenu never inside
// itself. A chain of items each inside the next is at most kMaxMenuDepth long. Ids are unique
// among the live items of one model.
//
// Threads: one model per web view, used on the thread that runs the menu service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/gui/rgba_image.h"
#include "core/menu/accelerator.h"

namespace lumenote::menu {

enum class Kind : std::uint8_t { menu, submenu, item, check, icon, predefined };

// The most items on a chain of items each inside the next (a Menu, Submenus, an item). The page
// builds trees one call at a time, so no request's nesting limits them; drawing a tree and
// freeing one go down it recursively.
inline constexpr std::size_t kMaxMenuDepth = 64;

// The most entries a drawn menu gets. A submenu shared by several menus is drawn wherever it
// appears, so a page could otherwise make a tree of a few hundred items draw as billions; the
// drawing stops at this many, leaving the rest out.
inline constexpr std::size_t kMaxDrawnItems = 10'000;

// The page's names: "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined".
[[nodiscard]] std::optional<Kind> kind_named(std::string_view name);
[[nodiscard]] std::string_view kind_name(Kind kind);

enum class Property : std::uint8_t { text, enabled, checked, accelerator, icon, items };
[[nodiscard]] bool has_property(Kind kind, Property property);

// The standard items a Predefined item stands for.
enum class Standard : std::uint8_t {
  separator, copy, cut, paste, select_all, undo, redo, minimize, maximize, fullscreen,
  close_window, quit, about, hide, hide_others, show_all, services, bring_all_to_front,
};

struct StandardInfo {
  Standard item;
  std::string_view name;  // the page's name: "Copy", "SelectAll", ...
  std::string_view text;  // the default text ("About" is followed by the product name)
  bool linux_meaning;     // false: kept in the tree, but never shown on Linux
};
[[nodiscard]] std::span<const StandardInfo> standard_items();
[[nodiscard]] const StandardInfo& standard_info(Standard item);
[[nodiscard]] std::optional<Standard> standard_named(std::string_view name);

// A menu item's icon: none, an icon of the desktop's theme by name, or an image.
using Icon = std::variant<std::monostate, std::string, std::shared_ptr<const gui::RgbaImage>>;

// What a new item starts with. Members a kind does not have are ignored.
struct ItemFields {
  Kind kind = Kind::item;
  std::optional<std::string> id;  // chosen by the model when absent
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;
  Icon icon;
  Standard standard = Standard::separator;
};

class Item {
 public:
  using Items = std::vector<std::shared_ptr<Item>>;

  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;
  ~Item();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& id() const noexcept { return id_; }
  [[nodiscard]] Standard standard() const noexcept { return standard_; }

  [[nodiscard]] Result<std::string> text() const;
  [[nodiscard]] Result<bool> enabled() const;
  [[nodiscard]] Result<bool> checked() const;
  [[nodiscard]] Result<std::optional<Accelerator>> accelerator() const;
  [[nodiscard]] Result<Icon> icon() const;
  [[nodiscard]] Result<const Items*> items() const;

  // What drawing needs, without the per-kind checks: kinds without a property hold its
  // default (empty text, enabled, unchecked, no accelerator, no icon, no items).
  [[nodiscard]] const std::string& stored_text() const noexcept { return text_; }
  [[nodiscard]] bool stored_enabled() const noexcept { return enabled_; }
  [[nodiscard]] bool stored_checked() const noexcept { return checked_; }
  [[nodiscard]] const std::optional<Accelerator>& stored_accelerator() const noexcept { return accelerator_; }
  [[nodiscard]] const Icon& stored_icon() const noexcept { return icon_; }
  [[nodiscard]] const Items& children() const noexcept { return items_; }

  Result<void> set_text(std::string text);
  Result<void> set_enabled(bool enabled);
  Result<void> set_checked(bool checked);
  Result<void> set_accelerator(std::optional<Accelerator> accelerator);
  Result<void> set_icon(Icon icon);

  // Puts `items` at `position` (0 to the item count) in the given order; all or nothing.
  Result<void> insert(std::size_t position, std::span<const std::shared_ptr<Item>> items);
  Result<void> append(std::span<const std::shared_ptr<Item>> items);
  Result<void> prepend(std::span<const std::shared_ptr<Item>> items);
  // Takes `item` out of this menu; fails when it is not in it.
  Result<void> remove(const Item& item);
  // Takes out the item at `position`; nothing when there is none.
  Result<std::shared_ptr<Item>> remove_at(std::size_t position);
  // The item with `id` among everything below this one (depth first), or null. A submenu that
  // several menus share is searched once, so a page's shared submenus cannot make the search
  // follow every path through them (2^64 of them, at the deepest nesting).
  [[nodiscard]] std::shared_ptr<Item> find(std::string_view id) const;

  // "MenuItem `save`", for messages.
  [[nodiscard]] std::string describe() const;

 private:
  friend class Model;
  explicit Item(const ItemFields& fields, std::string id);
  [[nodiscard]] Result<void> require(Property property) const;

  Kind kind_;
  std::string id_;
  std::string text_;
  bool enabled_;
  bool checked_;
  std::optional<Accelerator> accelerator_;
  Icon icon_;
  Standard standard_;
  Items items_;
  // The menus this item is in, each once. They hold it, so they outlive their entry here: an
  // item leaves this list when a menu takes it out or goes away.
  std::vector<Item*> holders_;
};

class Model {
 public:
  // Fails when the chosen id is taken by a live item.
  Result<std::shared_ptr<Item>> create(const ItemFields& fields);

 private:
  [[nodiscard]] bool taken(const std::string& id);
  std::map<std::string, std::weak_ptr<Item>, std::less<>> ids_;
  std::uint64_t next_id_ = 1;
};

}  // namespace lumenote::menu
