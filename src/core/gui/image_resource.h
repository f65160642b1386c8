// An image the page holds by handle ("plugin:image|..."), kept in its web view's resource
// table. The pixels never change once made, so menus may share them.
#pragma once

#include <memory>

#include "core/bridge/resource_table.h"
#include "core/gui/rgba_image.h"

namespace lumenote::gui {

class ImageResource final : public bridge::Resource {
 public:
  explicit ImageResource(std::shared_ptr<const RgbaImage> image) : image_(std::move(image)) {}
  [[nodiscard]] const std::shared_ptr<const RgbaImage>& image() const noexcept { return image_; }

 private:
  std::shared_ptr<const RgbaImage> image_;
};

}  // namespace lumenote::gui
