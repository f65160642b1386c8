#include "platform/gtk/services/image_service.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/base/base64.h"
#include "core/gui/image_resource.h"
#include "core/gui/window_geometry.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/gtk/services/service_support.h"

namespace lumenote::gtk {
namespace {

using bridge::ArgumentReader;

struct DecodedHeader {
  int width = 0;
  int height = 0;
  bool too_large = false;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto& header = *static_cast<DecodedHeader*>(data);
  header.width = width;
  header.height = height;
  header.too_large = static_cast<std::uint64_t>(width) > gui::kMaxImageSide ||
                     static_cast<std::uint64_t>(height) > gui::kMaxImageSide;
  if (header.too_large) gdk_pixbuf_loader_set_size(loader, 1, 1);
}

// Decodes with gdk-pixbuf. A picture with a side beyond the limit is refused as soon as its
// header is read, before its pixels take memory.
Result<gui::RgbaImage> decode(std::span<const std::uint8_t> bytes) {
  auto loader = adopt(gdk_pixbuf_loader_new());
  DecodedHeader header;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &header);
  GError* raw_error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw_error);
  // Close in every case: a loader finalized unclosed complains.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr);
  GErrorPtr error(raw_error);
  if (!written || !closed) {
    return fail(std::string("failed to decode the image: ") +
                (error ? error->message : "unknown image format"));
  }
  if (header.too_large) {
    return fail("an image side may be at most " + std::to_string(gui::kMaxImageSide) +
                " pixels (got " + std::to_string(header.width) + "x" + std::to_string(header.height) + ")");
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) return fail("failed to decode the image: no picture in the data");
  // JPEG and TIFF may say the picture is stored turned; the page wants it as seen.
  auto pixbuf = adopt(gdk_pixbuf_apply_embedded_orientation(decoded));
  if (gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB) {
    return fail("failed to decode the image: unsupported pixel format");
  }
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
  const auto length = gdk_pixbuf_get_byte_length(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  if (width <= 0 || height <= 0 || stride <= 0 || channels <= 0) {
    return fail("failed to decode the image: empty picture");
  }
  return gui::pack_rows({{pixels, length},
                         static_cast<std::uint32_t>(width),
                         static_cast<std::uint32_t>(height),
                         static_cast<std::size_t>(stride),
                         static_cast<std::uint32_t>(channels)});
}

Result<std::string> keep(const ShellState& state, const bridge::CommandCall& call,
                         Result<gui::RgbaImage> image) {
  if (!image) return fail(image.error());
  auto view = caller_view(state, call);
  if (!view) return fail(view.error());
  const auto rid = (*view)->resources.add(std::make_shared<gui::ImageResource>(
      std::make_shared<const gui::RgbaImage>(std::move(image).value())));
  return std::to_string(rid);
}

Result<std::shared_ptr<const gui::RgbaImage>> image_of(const ShellState& state,
                                                       const bridge::CommandCall& call) {
  const ArgumentReader args(call);
  auto rid = read_resource_id(args, "rid");
  if (!rid) return fail(rid.error());
  auto view = caller_view(state, call);
  if (!view) return fail(view.error());
  const auto resource = (*view)->resources.get<gui::ImageResource>(*rid);
  if (!resource) return fail(invalid_resource(*rid));
  return resource->image();
}

}  // namespace

ImageService::ImageService(ShellState& state) : CommandTable("image"), state_(state) {
  on("new", [this](const bridge::CommandCall& call) -> Result<std::string> {
    const ArgumentReader args(call);
    auto rgba = args.base64_bytes("rgba");
    if (!rgba) return fail(rgba.error());
    auto width = args.unsigned_integer("width");
    if (!width) return fail(width.error());
    auto height = args.unsigned_integer("height");
    if (!height) return fail(height.error());
    return keep(state_, call, gui::make_rgba_image(std::move(rgba).value(), *width, *height));
  });
  on("from_bytes", [this](const bridge::CommandCall& call) -> Result<std::string> {
    auto bytes = ArgumentReader(call).base64_bytes("bytes");
    if (!bytes) return fail(bytes.error());
    return keep(state_, call, decode(*bytes));
  });
  on("from_path", [this](const bridge::CommandCall& call) -> Result<std::string> {
    auto path = ArgumentReader(call).string("path");
    if (!path) return fail(path.error());
    // Reading an image is reading a file: only what the user chose or dropped.
    const auto checked = state_.allowed_paths ? state_.allowed_paths->checked(*path) : std::nullopt;
    if (!checked) return fail("forbidden path: " + *path);
    gchar* contents = nullptr;
    gsize length = 0;
    GError* raw_error = nullptr;
    if (!g_file_get_contents(checked->c_str(), &contents, &length, &raw_error)) {
      GErrorPtr error(raw_error);
      return fail("failed to read file " + *path + ": " + error->message);
    }
    const GCharPtr owned(contents);
    return keep(state_, call,
                decode({reinterpret_cast<const std::uint8_t*>(contents), static_cast<std::size_t>(length)}));
  });
  on("rgba", [this](const bridge::CommandCall& call) -> Result<std::string> {
    auto image = image_of(state_, call);
    if (!image) return fail(image.error());
    std::string out;
    out.reserve(base64::encoded_size((*image)->rgba.size()) + 2);
    out += '"';
    base64::encode_append((*image)->rgba, out);
    out += '"';
    return out;
  });
  on("size", [this](const bridge::CommandCall& call) -> Result<std::string> {
    auto image = image_of(state_, call);
    if (!image) return fail(image.error());
    return gui::extent_json({(*image)->width, (*image)->height});
  });
}

}  // namespace lumenote::gtk
