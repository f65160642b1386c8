#include "platform/gtk/services/image_service.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/base/base64.h"
#include "core/files/file_access.h"
#include "core/gui/image_format.h"
#include "core/gui/image_resource.h"
#include "core/gui/window_geometry.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/gtk/services/service_support.h"

namespace lumenote::gtk {
namespace {

using bridge::ArgumentReader;

// What the decoder announced about the picture before decoding it.
struct DecodedHeader {
  int width = 0;
  int height = 0;
  Result<void> allowed;
};

// Runs inside a loader write or close, once the dimensions are known. Negative values are clamped
// before the cast, since -1 would turn into 18446744073709551615. The verdict is left in the
// header, where decode() finds it.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto& header = *static_cast<DecodedHeader*>(data);
  header.width = width;
  header.height = height;
  header.allowed = gui::check_decoded_size(static_cast<std::uint64_t>(std::max(width, 0)),
                                           static_cast<std::uint64_t>(std::max(height, 0)));
  // A size of 0 x 0 makes the loader give up before it allocates the picture's pixels.
  if (!header.allowed) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Bytes go to the loader in slices, and none follow once a picture is refused.
constexpr std::size_t kDecodeSlice = 64 * 1024;

// gdk-pixbuf's name for the loader of `format`.
const char* loader_type(gui::ImageFormat format) {
  switch (format) {
    case gui::ImageFormat::png: return "png";
    case gui::ImageFormat::jpeg: return "jpeg";
    case gui::ImageFormat::webp: return "webp";
    case gui::ImageFormat::gif: return "gif";
  }
  return "png";
}

// Decodes with gdk-pixbuf, on the decoding worker (gdk-pixbuf needs no main loop). Only the
// loader for the format the signature names sees the bytes: left to guess, gdk-pixbuf would
// hand them to whichever of its loaders claims them.
Result<gui::RgbaImage> decode(std::span<const std::uint8_t> bytes) {
  const auto format = gui::sniff_image_format(bytes);
  if (!format) return fail(std::string(gui::kUnsupportedImageFormatMessage));
  GError* raw_error = nullptr;
  auto loader = adopt(gdk_pixbuf_loader_new_with_type(loader_type(*format), &raw_error));
  if (!loader) {
    const GErrorPtr error(raw_error);
    return fail(std::string("failed to decode the image: ") + (error ? error->message : "no decoder"));
  }
  DecodedHeader header;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &header);
  bool written = true;
  for (std::size_t done = 0; done < bytes.size() && written && header.allowed;) {
    const auto slice = std::min(kDecodeSlice, bytes.size() - done);
    written = gdk_pixbuf_loader_write(loader.get(), bytes.data() + done, slice, &raw_error);
    done += slice;
  }
  // Close in every case: a loader finalized unclosed complains. A refused picture's loader is
  // closed early, and what it says about that does not matter.
  const bool stopped_early = !header.allowed;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written && !stopped_early ? &raw_error : nullptr);
  GErrorPtr error(raw_error);
  if (!header.allowed) return fail(header.allowed.error());
  if (!written || !closed) {
    return fail(std::string("failed to decode the image: ") +
                (error ? error->message : "unknown image format"));
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) return fail("failed to decode the image: no picture in the data");
  // A loader that told the size only after decoding is held to the same limits.
  if (auto size = gui::check_decoded_size(static_cast<std::uint64_t>(gdk_pixbuf_get_width(decoded)),
                                          static_cast<std::uint64_t>(gdk_pixbuf_get_height(decoded)));
      !size) {
    return fail(size.error());
  }
  // A JPEG may say the picture is stored turned; the page wants it as seen.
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

std::string read_failure(std::string_view path, int code) {
  return "failed to read file " + std::string(path) + ": " + std::strerror(code);
}

// The bytes of the image file at `path`, which must lie in the allowed set: the size is checked
// on the open descriptor before a byte is read, and reading stops at the limit should the file
// grow meanwhile.
Result<std::vector<std::uint8_t>> read_image_file(const files::AllowedPaths& allowed, const std::string& path) {
  // The grant, not the bare path, is what gets opened. Opening can still be refused as forbidden,
  // and then gives the same message as a missing grant.
  const auto grant = allowed.grant_for(path);
  if (!grant) return fail("forbidden path: " + path);
  auto opened = files::open_for_reading(*grant);
  if (!opened) {
    if (opened.error().kind == files::FileError::Kind::forbidden) return fail("forbidden path: " + path);
    return fail(read_failure(path, opened.error().code));
  }
  const auto too_large = [&](std::uint64_t size) {
    return "an image file may be at most " + std::to_string(gui::kMaxImageFileBytes) + " bytes (" + path +
           " has " + std::to_string(size) + ")";
  };
  if (opened->size > gui::kMaxImageFileBytes) return fail(too_large(opened->size));
  // The spare byte lets the end of the file show without growing the buffer: for 1000 bytes the
  // buffer is 1001, one read fills 1000 and the next gets 0. It also keeps an empty file from
  // asking for a zero-byte read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(opened->size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer means the file outgrew its announced size. 1001 bytes grow to 6098, capped at
    // one byte over the limit; filling that last byte proves the file is too large.
    if (filled == bytes.size()) {
      if (bytes.size() > gui::kMaxImageFileBytes) return fail(too_large(bytes.size()));
      bytes.resize(std::min<std::size_t>(gui::kMaxImageFileBytes + 1, bytes.size() * 2 + 4096));
    }
    const auto count = ::read(opened->fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (count < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      return fail(read_failure(path, errno));
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  bytes.resize(filled);
  return bytes;
}

// Passes a failed image on unchanged, otherwise returns the new handle as JSON number text. It
// runs on the main thread for "new" and on the worker for decoded images, so the resource table is
// used from both.
Result<std::string> keep(bridge::WebViewState& view, Result<gui::RgbaImage> image) {
  if (!image) return fail(image.error());
  const auto rid = view.resources.add(std::make_shared<gui::ImageResource>(
      std::make_shared<const gui::RgbaImage>(std::move(image).value())));
  return std::to_string(rid);
}

// The result shares ownership of the pixels, so they stay valid for the caller even if the handle
// is closed meanwhile.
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
    auto view = caller_view(state_, call);
    if (!view) return fail(view.error());
    return keep(**view, gui::make_rgba_image(std::move(rgba).value(), *width, *height));
  });
  on_deferred("from_bytes", [this](bridge::CommandCall& call) {
    auto bytes = ArgumentReader(call).base64_bytes("bytes");
    if (!bytes) return call.responder.reject(bytes.error());
    // Copying a std::function copies its closure; the shared vector makes that a pointer copy
    // instead of a copy of the whole file.
    decode_later(call, [bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes).value())] {
      return decode(*bytes);
    });
  });
  on_deferred("from_path", [this](bridge::CommandCall& call) {
    auto path = ArgumentReader(call).string("path");
    if (!path) return call.responder.reject(path.error());
    // Reading an image is reading a file: only what the user chose or dropped.
    if (!state_.allowed_paths) return call.responder.reject("forbidden path: " + *path);
    // `allowed` is captured here so the worker does not reach into state_. The path is looked up
    // in the set when the worker gets to the job, not when the command arrives.
    decode_later(call, [allowed = state_.allowed_paths, path = std::move(path).value()]() -> Result<gui::RgbaImage> {
      auto bytes = read_image_file(*allowed, path);
      if (!bytes) return fail(bytes.error());
      return decode(*bytes);
    });
  });
  on("rgba", [this](const bridge::CommandCall& call) -> Result<std::string> {
    auto image = image_of(state_, call);
    if (!image) return fail(image.error());
    std::string out;
    // The two extra bytes are the quotes. Base64 characters need no JSON escaping, so the text is
    // written straight into the string.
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

// The view is looked up while `call` is still whole; once moved into the task, it can no longer be
// rejected here.
void ImageService::decode_later(bridge::CommandCall& call, std::function<Result<gui::RgbaImage>()> work) {
  auto view = caller_view(state_, call);
  if (!view) return call.responder.reject(view.error());
  // The call sits behind a shared pointer so that the closure can be copied, and so that this
  // non-mutable lambda can still settle it.
  decoder_.spawn([view = std::move(view).value(), work = std::move(work),
                  call = std::make_shared<bridge::CommandCall>(std::move(call))] {
    auto rid = keep(*view, work());
    if (rid) {
      call->responder.resolve(std::move(rid).value());
    } else {
      call->responder.reject(rid.error());
    }
  });
}

}  // namespace lumenote::gtk
