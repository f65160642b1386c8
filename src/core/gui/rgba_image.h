// Images the page hands to the shell or has it decode (menu icons, image service handles):
// straight RGBA, 8 bits per channel, rows packed with no padding. Decoders in the toolkit layer
// deliver their pixels through `pack_rows`, so every image in the shell has this one layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace lumenote::gui {

// A side longer than this is refused: the toolkit's image types index pixels with `int`, and no
// icon or preview the page shows needs more.
inline constexpr std::uint64_t kMaxImageSide = 16384;

// What a picture may take once decoded from a file or from bytes: 64 Mi pixels (256 MiB of
// RGBA), room for any camera's photo. A small file can describe a picture of 16384 x 16384
// (1 GiB decoded, plus copies); it is refused from its header, before its pixels take memory.
inline constexpr std::uint64_t kMaxDecodedPixels = 8192ULL * 8192ULL;

// The largest image file read from disk (10 MiB, as for dropped reference images); its size
// is checked before a byte is read.
inline constexpr std::uint64_t kMaxImageFileBytes = 10ULL * 1024 * 1024;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// Checks the sides (1 to kMaxImageSide) and that `rgba` holds exactly width * height * 4 bytes.
[[nodiscard]] Result<RgbaImage> make_rgba_image(std::vector<std::uint8_t> rgba, std::uint64_t width,
                                                std::uint64_t height);

// Checks the size a decoder announces before it decodes: the sides as for make_rgba_image, and
// at most kMaxDecodedPixels in all.
[[nodiscard]] Result<void> check_decoded_size(std::uint64_t width, std::uint64_t height);

// How a decoder lays out its pixels: `channels` bytes per pixel (3 without alpha, 4 with it),
// rows `stride` bytes apart (a row may carry padding, and the last row may be cut short after
// its pixels).
struct PixelRows {
  std::span<const std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  std::uint32_t channels = 4;
};

// Copies decoded rows into a packed RGBA image; pixels without alpha become opaque.
[[nodiscard]] Result<RgbaImage> pack_rows(const PixelRows& rows);

}  // namespace lumenote::gui
