/*
 * Builds menu items and keeps the tree they form consistent. Two constant tables say what each
 * kind and standard item is, and Item's getters and setters consult the first through `require`
 * before touching a field. Menus own their items through shared pointers, while each item keeps
 * plain back pointers, `holders_`, to the menus it is in; insert, the removals and the destructor
 * update both sides together. One item may sit in several menus, so the tree is really a graph,
 * which insert keeps free of cycles and limited in depth. Model hands out items under unique ids
 * without owning them.
 */
#include "core/menu/menu_model.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace lumenote::menu {
namespace {

// One row of the kind table; the flags tell which properties an item of that kind has.
struct KindInfo {
  Kind kind;
  std::string_view name;
  bool text, enabled, checked, accelerator, icon, items;
};

// Each Kind needs a row here, because `info` dereferences what it finds without checking for the
// end. The columns must stay in the order of KindInfo's fields.
constexpr std::array kKinds = std::to_array<KindInfo>({
    //                        text   enabled checked accel  icon   items
    {Kind::menu, "Menu",         false, false, false, false, false, true},
    {Kind::submenu, "Submenu",   true,  true,  false, false, false, true},
    {Kind::item, "MenuItem",     true,  true,  false, true,  false, false},
    {Kind::check, "Check",       true,  true,  true,  true,  false, false},
    {Kind::icon, "Icon",         true,  true,  false, true,  true,  false},
    {Kind::predefined, "Predefined", true, false, false, false, false, false},
});

// As with the kinds, each Standard value needs a row, since `standard_info` relies on finding one.
// The first string is the name that `standard_named` matches.
constexpr std::array kStandardItems = std::to_array<StandardInfo>({
    {Standard::separator, "Separator", "", true},
    {Standard::copy, "Copy", "Copy", true},
    {Standard::cut, "Cut", "Cut", true},
    {Standard::paste, "Paste", "Paste", true},
    {Standard::select_all, "SelectAll", "Select All", true},
    {Standard::undo, "Undo", "Undo", true},
    {Standard::redo, "Redo", "Redo", true},
    {Standard::minimize, "Minimize", "Minimize", true},
    {Standard::maximize, "Maximize", "Maximize", true},
    {Standard::fullscreen, "Fullscreen", "Full Screen", true},
    {Standard::close_window, "CloseWindow", "Close Window", true},
    {Standard::quit, "Quit", "Quit", true},
    {Standard::about, "About", "About", true},
    // macOS ideas with nothing to do on Linux.
    {Standard::hide, "Hide", "Hide", false},
    {Standard::hide_others, "HideOthers", "Hide Others", false},
    {Standard::show_all, "ShowAll", "Show All", false},
    {Standard::services, "Services", "Services", false},
    {Standard::bring_all_to_front, "BringAllToFront", "Bring All to Front", false},
});

const KindInfo& info(Kind kind) {
  return *std::find_if(kKinds.begin(), kKinds.end(),
                       [kind](const KindInfo& entry) { return entry.kind == kind; });
}

// Words for the error that `require` builds, such as "MenuItem `open` has no checked state".
std::string_view property_words(Property property) {
  switch (property) {
    case Property::text: return "text";
    case Property::enabled: return "enabled state";
    case Property::checked: return "checked state";
    case Property::accelerator: return "accelerator";
    case Property::icon: return "icon";
    case Property::items: return "items";
  }
  return "such property";
}

// The most items on a chain that starts at `item` and follows `links` (down to its items, or
// up to the menus it is in), `item` counted. Each item is measured once, so a menu that many
// others share costs no more than one that is not shared; chains are at most kMaxMenuDepth
// long, which bounds the recursion. `memo` ends up holding every item on the way.
template <class Links>
std::size_t longest_chain(const Item& item, const Links& links,
                          std::unordered_map<const Item*, std::size_t>& memo) {
  // The recursion ends only because the links hold no cycle, which insert guarantees. An item
  // without links measures 1; a submenu whose deepest entry measures 2 measures 3.
  if (const auto found = memo.find(&item); found != memo.end()) return found->second;
  std::size_t longest = 0;
  for (const auto& next : links(item)) longest = std::max(longest, longest_chain(*next, links, memo));
  memo.emplace(&item, longest + 1);
  return longest + 1;
}

}  // namespace

std::optional<Kind> kind_named(std::string_view name) {
  // The match is exact, including case: "Submenu" is found, "submenu" is not.
  for (const auto& entry : kKinds) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

std::string_view kind_name(Kind kind) { return info(kind).name; }

// The one source for what a kind supports. The Item constructor uses it to replace fields the kind
// lacks with defaults (enabled stays true), and `require` uses it to refuse access to them.
bool has_property(Kind kind, Property property) {
  const auto& entry = info(kind);
  switch (property) {
    case Property::text: return entry.text;
    case Property::enabled: return entry.enabled;
    case Property::checked: return entry.checked;
    case Property::accelerator: return entry.accelerator;
    case Property::icon: return entry.icon;
    case Property::items: return entry.items;
  }
  return false;
}

// The span views a constant table that lives as long as the program, so callers may keep it.
std::span<const StandardInfo> standard_items() { return kStandardItems; }

const StandardInfo& standard_info(Standard item) {
  return *std::find_if(kStandardItems.begin(), kStandardItems.end(),
                       [item](const StandardInfo& entry) { return entry.item == item; });
}

std::optional<Standard> standard_named(std::string_view name) {
  for (const auto& entry : kStandardItems) {
    if (entry.name == name) return entry.item;
  }
  return std::nullopt;
}

// --- Item ------------------------------------------------------------------------------------

Item::Item(const ItemFields& fields, std::string id)
    : kind_(fields.kind),
      id_(std::move(id)),
      text_(has_property(fields.kind, Property::text) ? fields.text : std::string()),
      enabled_(has_property(fields.kind, Property::enabled) ? fields.enabled : true),
      checked_(has_property(fields.kind, Property::checked) && fields.checked),
      accelerator_(has_property(fields.kind, Property::accelerator) ? fields.accelerator : std::nullopt),
      icon_(has_property(fields.kind, Property::icon) ? fields.icon : Icon{}),
      standard_(fields.standard) {}

std::string Item::describe() const { return std::string(kind_name(kind_)) + " `" + id_ + "`"; }

// The gate in front of the property getters, setters and list changes below. It fails before
// anything is modified, so a refused call leaves the item as it was.
Result<void> Item::require(Property property) const {
  if (has_property(kind_, property)) return {};
  return fail(describe() + " has no " + std::string(property_words(property)));
}

Result<std::string> Item::text() const {
  if (auto ok = require(Property::text); !ok) return fail(ok.error());
  return text_;
}
Result<bool> Item::enabled() const {
  if (auto ok = require(Property::enabled); !ok) return fail(ok.error());
  return enabled_;
}
Result<bool> Item::checked() const {
  if (auto ok = require(Property::checked); !ok) return fail(ok.error());
  return checked_;
}
// Two different empties: an item whose kind has accelerators but carries none succeeds with an
// empty optional, while a kind without them fails.
Result<std::optional<Accelerator>> Item::accelerator() const {
  if (auto ok = require(Property::accelerator); !ok) return fail(ok.error());
  return accelerator_;
}
Result<Icon> Item::icon() const {
  if (auto ok = require(Property::icon); !ok) return fail(ok.error());
  return icon_;
}
// Points at the live list, not a copy: it is valid only while this item lives, and a later insert
// or removal changes what it shows and invalidates its iterators.
Result<const Item::Items*> Item::items() const {
  if (auto ok = require(Property::items); !ok) return fail(ok.error());
  return &items_;
}

Result<void> Item::set_text(std::string text) {
  if (auto ok = require(Property::text); !ok) return ok;
  text_ = std::move(text);
  return {};
}
Result<void> Item::set_enabled(bool enabled) {
  if (auto ok = require(Property::enabled); !ok) return ok;
  enabled_ = enabled;
  return {};
}
Result<void> Item::set_checked(bool checked) {
  if (auto ok = require(Property::checked); !ok) return ok;
  checked_ = checked;
  return {};
}
Result<void> Item::set_accelerator(std::optional<Accelerator> accelerator) {
  if (auto ok = require(Property::accelerator); !ok) return ok;
  accelerator_ = std::move(accelerator);
  return {};
}
Result<void> Item::set_icon(Icon icon) {
  if (auto ok = require(Property::icon); !ok) return ok;
  icon_ = std::move(icon);
  return {};
}

// Items may outlive this menu, since others can share them. Their back pointers to it are removed
// here, or a later insert would follow them into freed memory.
Item::~Item() {
  for (const auto& child : items_) std::erase(child->holders_, this);
}

// All or nothing: every item is checked before the list changes, so an error on the third item
// leaves the first two out as well.
Result<void> Item::insert(std::size_t position, std::span<const std::shared_ptr<Item>> items) {
  if (auto ok = require(Property::items); !ok) return ok;
  // A position equal to the size is allowed and means the end; append relies on that.
  if (position > items_.size()) {
    return fail("position " + std::to_string(position) + " is out of range: " + describe() +
                " has " + std::to_string(items_.size()) + " items");
  }
  // This menu and every menu above it, each with the longest chain from the top down to it.
  std::unordered_map<const Item*, std::size_t> above;
  // The walk up `holders_` fills `above` as a side effect, and the test against putting a menu
  // inside itself reads it. With several holders the deepest one counts.
  const auto levels_above =
      longest_chain(*this, [](const Item& item) -> const std::vector<Item*>& { return item.holders_; }, above);
  // Shared by the whole batch, so a submenu reachable from several of the new items is measured
  // once.
  std::unordered_map<const Item*, std::size_t> below;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = *items[i];
    // A Menu is therefore only ever the top of a chain.
    if (item.kind_ == Kind::menu) {
      return fail(item.describe() + " cannot be put inside another menu; use a Submenu");
    }
    // Keeps the graph free of cycles. If A holds B, then inserting into B finds both B and A in
    // `above`, so neither can go in. The recursive walks and the shared ownership depend on this.
    if (above.contains(&item)) return fail(item.describe() + " cannot be put inside itself");
    // Both lengths count their own end: a menu at level 2 receiving a submenu with one layer of
    // plain items makes 2 + 2 = 4 levels. A sum equal to the limit is still accepted.
    if (levels_above + longest_chain(item, [](const Item& it) -> const Items& { return it.items_; }, below) >
        kMaxMenuDepth) {
      return fail(item.describe() + " cannot be put inside " + describe() + ": menus nest at most " +
                  std::to_string(kMaxMenuDepth) + " levels deep");
    }
    // Compares identity, not id, against the current items and the earlier ones of this batch. An
    // item is thus in a given menu at most once, so `holders_` names each menu once and a removal
    // can erase that entry outright.
    const auto same = [&item](const std::shared_ptr<Item>& other) { return other.get() == &item; };
    if (std::any_of(items_.begin(), items_.end(), same) ||
        std::any_of(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i), same)) {
      return fail(item.describe() + " is already in " + describe());
    }
  }
  // From here on nothing is refused. Each new entry in `items_` gets its matching entry in
  // `holders_`; the two must always change together.
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), items.begin(), items.end());
  for (const auto& item : items) item->holders_.push_back(this);
  return {};
}

Result<void> Item::append(std::span<const std::shared_ptr<Item>> items) {
  return insert(items_.size(), items);
}

Result<void> Item::prepend(std::span<const std::shared_ptr<Item>> items) { return insert(0, items); }

Result<void> Item::remove(const Item& item) {
  if (auto ok = require(Property::items); !ok) return ok;
  const auto found = std::find_if(items_.begin(), items_.end(),
                                  [&item](const std::shared_ptr<Item>& child) { return child.get() == &item; });
  if (found == items_.end()) return fail(item.describe() + " is not in " + describe());
  // The back pointer goes first, because erasing the list entry may release the last owner and
  // destroy the item. The caller's `item` reference may then dangle, so it is not used afterwards.
  std::erase((*found)->holders_, this);
  items_.erase(found);
  return {};
}

Result<std::shared_ptr<Item>> Item::remove_at(std::size_t position) {
  if (auto ok = require(Property::items); !ok) return fail(ok.error());
  // Unlike `remove`, a position past the end is no error: the result is a success holding a null
  // pointer.
  if (position >= items_.size()) return std::shared_ptr<Item>();
  // A copy of the pointer, so the item survives the erase and can be handed to the caller.
  auto item = items_[position];
  std::erase(item->holders_, this);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  return item;
}

namespace {

std::shared_ptr<Item> find_below(const Item::Items& items, std::string_view id,
                                 std::unordered_set<const Item*>& searched) {
  for (const auto& child : items) {
    // Depth first: an item is compared before its own items, and those before its next sibling.
    if (child->id() == id) return child;
    // An item shared by several menus is searched below only once; a second visit could find
    // nothing new.
    if (!searched.insert(child.get()).second) continue;
    if (auto found = find_below(child->children(), id, searched)) return found;
  }
  return nullptr;
}

}  // namespace

// Looks only below this item, at any depth; its own id is not compared. Gives null when nothing
// matches.
std::shared_ptr<Item> Item::find(std::string_view id) const {
  std::unordered_set<const Item*> searched;
  return find_below(items_, id, searched);
}

// --- Model -----------------------------------------------------------------------------------

bool Model::taken(const std::string& id) {
  const auto found = ids_.find(id);
  if (found == ids_.end()) return false;
  // An entry whose item is gone no longer reserves its id, so it is dropped and the id can be used
  // again.
  if (!found->second.expired()) return true;
  ids_.erase(found);
  return false;
}

Result<std::shared_ptr<Item>> Model::create(const ItemFields& fields) {
  std::string id;
  if (fields.id) {
    if (fields.id->empty()) return fail("a menu item id cannot be empty");
    // A given id that a live item holds is an error, whereas a generated one just moves on to the
    // next number.
    if (taken(*fields.id)) return fail("menu item id `" + *fields.id + "` is already in use");
    id = *fields.id;
  } else {
    // The page may have picked such a name itself: if the counter is at 5 and "item-5" is alive,
    // the loop goes on to "item-6". The counter never steps back, so numbers are not handed out
    // twice.
    do {
      id = "item-" + std::to_string(next_id_++);
    } while (taken(id));
  }
  auto item = std::shared_ptr<Item>(new Item(fields, id));
  // The map only observes the item. The returned pointer is its sole owner at first, so the item
  // disappears unless the caller keeps it or puts it in a menu.
  ids_[id] = item;
  // Forget ids of items gone since, so the map stays as large as the live tree.
  std::erase_if(ids_, [](const auto& entry) { return entry.second.expired(); });
  return item;
}

}  // namespace lumenote::menu
