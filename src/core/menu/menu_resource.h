// A menu item the page holds by handle ("plugin:menu|..."), kept in its web view's resource
// table. Closing the handle drops the page's hold; menus that contain the item keep it.
#pragma once

#include <memory>

#include "core/bridge/resource_table.h"
#include "core/menu/menu_model.h"

namespace lumenote::menu {

class ItemResource final : public bridge::Resource {
 public:
  explicit ItemResource(std::shared_ptr<Item> item) : item_(std::move(item)) {}
  [[nodiscard]] const std::shared_ptr<Item>& item() const noexcept { return item_; }

 private:
  std::shared_ptr<Item> item_;
};

}  // namespace lumenote::menu
