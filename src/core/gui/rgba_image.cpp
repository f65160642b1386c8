/*
 * Guards and converts pixel buffers so that each image made here has sides in range and exactly
 * four bytes per pixel. A decoder announces its size to check_decoded_size before decoding, then
 * passes its rows to pack_rows; bytes that are already packed RGBA go through make_rgba_image. All
 * three check the sides first, because the arithmetic after that relies on them. The total pixel
 * limit is applied in check_decoded_size alone.
 */
#include "core/gui/rgba_image.h"

#include <algorithm>

namespace lumenote::gui {
namespace {

Result<void> check_sides(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) {
    return fail("an image needs a width and a height of at least 1 (got " + std::to_string(width) +
                "x" + std::to_string(height) + ")");
  }
  if (width > kMaxImageSide || height > kMaxImageSide) {
    return fail("an image side may be at most " + std::to_string(kMaxImageSide) + " pixels (got " +
                std::to_string(width) + "x" + std::to_string(height) + ")");
  }
  return {};
}

}  // namespace

Result<void> check_decoded_size(std::uint64_t width, std::uint64_t height) {
  if (auto sides = check_sides(width, height); !sides) return sides;
  // The sides have passed, so the product is at most 2^28. 16384x4096 is exactly the limit and
  // passes; 16384x4097 is refused.
  if (width * height > kMaxDecodedPixels) {
    return fail("an image may have at most " + std::to_string(kMaxDecodedPixels) + " pixels (got " +
                std::to_string(width) + "x" + std::to_string(height) + ")");
  }
  return {};
}

Result<RgbaImage> make_rgba_image(std::vector<std::uint8_t> rgba, std::uint64_t width,
                                  std::uint64_t height) {
  if (auto sides = check_sides(width, height); !sides) return fail(sides.error());
  // Both sides are at most 2^14, so the product cannot overflow.
  const std::uint64_t expected = width * height * 4;
  // Surplus bytes are refused as well as missing ones: a 2x2 image takes 16 bytes and nothing
  // else.
  if (rgba.size() != expected) {
    return fail("the rgba data has " + std::to_string(rgba.size()) + " bytes, but a " +
                std::to_string(width) + "x" + std::to_string(height) + " image needs " +
                std::to_string(expected));
  }
  return RgbaImage{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                   std::move(rgba)};
}

Result<RgbaImage> pack_rows(const PixelRows& rows) {
  if (auto sides = check_sides(rows.width, rows.height); !sides) return fail(sides.error());
  if (rows.channels != 3 && rows.channels != 4) {
    return fail("decoded pixels have " + std::to_string(rows.channels) +
                " channels; only RGB and RGBA are understood");
  }
  const std::size_t row_bytes = std::size_t{rows.width} * rows.channels;
  // The last row needs no padding: two RGB rows of 3 pixels with stride 12 need 12 + 9 = 21 bytes,
  // not 24. The side check made height at least 1, so height - 1 cannot wrap.
  if (rows.stride < row_bytes ||
      rows.bytes.size() < rows.stride * (rows.height - 1) + row_bytes) {
    return fail("decoded pixel rows are shorter than their image");
  }
  RgbaImage image{rows.width, rows.height, {}};
  image.rgba.resize(std::size_t{rows.width} * rows.height * 4);
  auto out = image.rgba.begin();
  for (std::size_t y = 0; y < rows.height; ++y) {
    const auto row = rows.bytes.subspan(y * rows.stride, row_bytes);
    if (rows.channels == 4) {
      out = std::copy(row.begin(), row.end(), out);
      continue;
    }
    // row_bytes is a multiple of 3 here, so x + 2 stays inside the row.
    for (std::size_t x = 0; x < row_bytes; x += 3) {
      *out++ = row[x];
      *out++ = row[x + 1];
      *out++ = row[x + 2];
      *out++ = 0xFF;
    }
  }
  return image;
}

}  // namespace lumenote::gui
