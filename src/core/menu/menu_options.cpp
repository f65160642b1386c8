/*
 * Turns the page's JSON into requests the menu model can act on, and builds the default menu.
 * Reading an item's options checks member names first, then each value's type, and stops at the
 * first problem with a message. Resource ids are only checked for form and collected; turning them
 * into items or images is left to the caller. The default menu is built directly through the
 * model, from the window's configured menus.
 */
#include "core/menu/menu_options.h"

#include <array>
#include <limits>

#include "core/bridge/arguments.h"

namespace lumenote::menu {
namespace {

using nlohmann::json;

std::string must_be(std::string_view member, std::string_view what, const json& found) {
  return "`" + std::string(member) + "` must be " + std::string(what) + ", not " +
         bridge::describe_json_value(found);
}

// Members each kind accepts, beyond `id`.
bool accepts(Kind kind, std::string_view member) {
  if (member == "id") return true;
  if (member == "text") return has_property(kind, Property::text);
  if (member == "enabled") return has_property(kind, Property::enabled);
  if (member == "checked") return has_property(kind, Property::checked);
  if (member == "accelerator") return has_property(kind, Property::accelerator);
  if (member == "icon") return has_property(kind, Property::icon);
  if (member == "items") return has_property(kind, Property::items);
  // `item` is not a `Property`, so it is decided by the kind itself.
  if (member == "item") return kind == Kind::predefined;
  return false;
}

// Maps the window configuration's kinds to the model's. `show_all` and `bring_all_to_front` are
// not produced here, so a default menu never contains them.
Standard standard_for(config::MenuItem::Kind kind) {
  using K = config::MenuItem::Kind;
  switch (kind) {
    case K::about: return Standard::about;
    case K::separator: return Standard::separator;
    case K::services: return Standard::services;
    case K::hide: return Standard::hide;
    case K::hide_others: return Standard::hide_others;
    case K::quit: return Standard::quit;
    case K::close_window: return Standard::close_window;
    case K::undo: return Standard::undo;
    case K::redo: return Standard::redo;
    case K::cut: return Standard::cut;
    case K::copy: return Standard::copy;
    case K::paste: return Standard::paste;
    case K::select_all: return Standard::select_all;
    case K::fullscreen: return Standard::fullscreen;
    case K::minimize: return Standard::minimize;
    case K::maximize: return Standard::maximize;
  }
  return Standard::separator;
}

// Leaves the id unset, so the model generates one, and the other members at their defaults.
ItemFields fields_of(Kind kind, std::string text, Standard standard = Standard::separator) {
  ItemFields fields;
  fields.kind = kind;
  fields.text = std::move(text);
  fields.standard = standard;
  return fields;
}

}  // namespace

std::optional<std::uint32_t> resource_id(const json& value) {
  // The library stores a non-negative integer as signed or unsigned depending on how the value was
  // made, so both forms are accepted. Fractions such as 3.0 and negatives such as -1 are not.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return std::nullopt;
  }
  const auto number = value.get<std::uint64_t>();
  // Tested before the narrowing: 4294967295 passes, while 4294967296 would otherwise wrap to 0.
  if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

Result<IconRequest> read_icon(const json& value) {
  if (value.is_null()) return IconRequest{};
  // An empty string fails this test and the resource id one, so it ends in the error below.
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
    return IconRequest{value.get<std::string>()};
  }
  if (const auto rid = resource_id(value)) return IconRequest{*rid};
  return fail(must_be("icon", "an icon name or an image's resource id", value));
}

Result<NewItemRequest> read_new_item(Kind kind, const json* options) {
  NewItemRequest request;
  auto& fields = request.fields;
  fields.kind = kind;
  // Stands in for absent options; it must live as long as the function reads through `options`.
  const json empty = json::object();
  if (options == nullptr || options->is_null()) options = &empty;
  if (!options->is_object()) return fail(must_be("options", "a map", *options));

  // Names are checked even when the value is null, so `checked: null` is refused for a Submenu
  // although null otherwise counts as absent.
  for (const auto& [member, value] : options->items()) {
    if (!accepts(kind, member)) {
      return fail("unknown member `" + member + "` for a " + std::string(kind_name(kind)));
    }
  }
  // Treats null like a missing member, so `text: null` on a MenuItem gives the "missing member"
  // error. The result points into the options object.
  const auto member = [&](std::string_view name) -> const json* {
    const auto found = options->find(name);
    return found == options->end() || found->is_null() ? nullptr : &*found;
  };

  // An empty id passes here and is refused later by `Model::create`.
  if (const auto* id = member("id")) {
    if (!id->is_string()) return fail(must_be("id", "a string", *id));
    fields.id = id->get<std::string>();
  }
  // An empty string is accepted as text; only absence is an error. A Predefined is exempt because
  // it can take its standard text further down.
  if (const auto* text = member("text")) {
    if (!text->is_string()) return fail(must_be("text", "a string", *text));
    fields.text = text->get<std::string>();
  } else if (has_property(kind, Property::text) && kind != Kind::predefined) {
    return fail("missing member `text` for a " + std::string(kind_name(kind)));
  }
  if (const auto* enabled = member("enabled")) {
    if (!enabled->is_boolean()) return fail(must_be("enabled", "a boolean", *enabled));
    fields.enabled = enabled->get<bool>();
  }
  if (const auto* checked = member("checked")) {
    if (!checked->is_boolean()) return fail(must_be("checked", "a boolean", *checked));
    fields.checked = checked->get<bool>();
  }
  if (const auto* accelerator = member("accelerator")) {
    if (!accelerator->is_string()) return fail(must_be("accelerator", "a string", *accelerator));
    auto parsed = parse_accelerator(accelerator->get_ref<const std::string&>());
    if (!parsed) return fail(parsed.error());
    fields.accelerator = std::move(parsed).value();
  }
  if (const auto* icon = member("icon")) {
    auto parsed = read_icon(*icon);
    if (!parsed) return fail(parsed.error());
    request.icon = std::move(parsed).value();
  }
  if (const auto* items = member("items")) {
    if (!items->is_array()) return fail(must_be("items", "a list of resource ids", *items));
    // Order and repeats are kept as given; a repeated item is caught when it is inserted. One bad
    // entry refuses the whole list.
    for (const auto& entry : *items) {
      const auto rid = resource_id(entry);
      if (!rid) return fail(must_be("items", "a list of resource ids", *items));
      request.items.push_back(*rid);
    }
  }
  if (kind == Kind::predefined) {
    const auto* item = member("item");
    if (item == nullptr) return fail("missing member `item` for a Predefined");
    if (!item->is_string()) return fail(must_be("item", "a string", *item));
    const auto standard = standard_named(item->get_ref<const std::string&>());
    if (!standard) return fail("unknown predefined item " + item->dump());
    fields.standard = *standard;
    // Only an absent text takes the default: `item: "SelectAll"` alone gives "Select All", while
    // an explicit empty text stays empty.
    if (member("text") == nullptr) fields.text = std::string(standard_info(*standard).text);
  }
  return request;
}

// Each call makes a new tree with newly generated ids. On a failure, the part already built is
// released with its local pointers.
Result<std::shared_ptr<Item>> build_default_menu(Model& model, std::span<const config::Menu> menus) {
  auto bar = model.create(fields_of(Kind::menu, {}));
  if (!bar) return fail(bar.error());
  for (const auto& menu : menus) {
    auto submenu = model.create(fields_of(Kind::submenu, menu.title));
    if (!submenu) return fail(submenu.error());
    for (const auto& entry : menu.items) {
      const auto standard = standard_for(entry.kind);
      auto item = model.create(
          fields_of(Kind::predefined, std::string(standard_info(standard).text), standard));
      if (!item) return fail(item.error());
      // `append` takes a span, so the single item is wrapped in an array. The submenu's copy of
      // the pointer then keeps the item alive, as the model holds it only weakly.
      const std::array one{*item};
      if (auto added = (*submenu)->append(one); !added) return fail(added.error());
    }
    const std::array one{*submenu};
    if (auto added = (*bar)->append(one); !added) return fail(added.error());
  }
  return bar;
}

// "save_as" becomes "save__as". Working by bytes suits UTF-8, where the byte for "_" never occurs
// inside a longer character. Apply it once per label, since a second pass doubles the marks again.
std::string literal_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

}  // namespace lumenote::menu
