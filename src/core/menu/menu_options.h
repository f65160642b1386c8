// Reading the page's menu requests: the options of a new item, icon values, and the default
// menu, which mirrors the window's standard menu (see config::standard_menu).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/config/shell_config.h"
#include "core/menu/menu_model.h"

namespace lumenote::menu {

// An icon as the page names it: none (null), a theme icon name, or an image's resource id.
using IconRequest = std::variant<std::monostate, std::string, std::uint32_t>;

struct NewItemRequest {
  ItemFields fields;
  IconRequest icon;                 // Icon items
  std::vector<std::uint32_t> items;  // Menu and Submenu: resource ids of items to put in
};

// Reads the `options` of a new item of `kind` (absent or null: no options). Members are
// matched by exact name and unknown ones are refused. Errors are reasons for the `options`
// argument, without the argument prefix.
//   every kind:  id?: string
//   Submenu:     text: string, enabled?: boolean, items?: [rid]
//   Menu:        items?: [rid]
//   MenuItem:    text: string, enabled?: boolean, accelerator?: string
//   Check:       the MenuItem members and checked?: boolean
//   Icon:        the MenuItem members and icon?: string | rid
//   Predefined:  item: string (a standard item's name), text?: string
[[nodiscard]] Result<NewItemRequest> read_new_item(Kind kind, const nlohmann::json* options);

// An icon value: null, a theme icon name (non-empty string) or an image's resource id.
[[nodiscard]] Result<IconRequest> read_icon(const nlohmann::json& value);

// A resource id: an unsigned integer that fits in 32 bits.
[[nodiscard]] std::optional<std::uint32_t> resource_id(const nlohmann::json& value);

// A new Menu with one Submenu per menu of the window's standard menu, holding Predefined items.
[[nodiscard]] Result<std::shared_ptr<Item>> build_default_menu(Model& model,
                                                              std::span<const config::Menu> menus);

// The text the toolkit shows literally: its menus read "_" as a mnemonic mark, so it doubles.
[[nodiscard]] std::string literal_label(std::string_view text);

}  // namespace lumenote::menu
