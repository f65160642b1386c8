/*
 * Checks the two ways of building an RGBA image: make_rgba_image takes bytes that must already fit
 * the given sides, and pack_rows turns decoded rows with a stride and three or four channels into
 * tightly packed RGBA. Both return either an image or an error text, and the tables compare that
 * text word for word.
 */
#include "core/gui/rgba_image.h"

#include <gtest/gtest.h>

namespace lumenote::gui {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct MakeCase {
  std::size_t bytes;
  std::uint64_t width, height;
  std::string_view error;  // empty: accepted
};

// An accepted image has exactly width * height * 4 bytes: 3 x 2 needs 24, so 23 and 25 both fail.
// A side is refused from 16385 on, and 2^40 shows that a side beyond 32 bits is reported in full
// rather than cut down.
const MakeCase kMakeCases[] = {
    {4, 1, 1, ""},
    {24, 3, 2, ""},
    {23, 3, 2, "the rgba data has 23 bytes, but a 3x2 image needs 24"},
    {25, 3, 2, "the rgba data has 25 bytes, but a 3x2 image needs 24"},
    {0, 0, 0, "an image needs a width and a height of at least 1 (got 0x0)"},
    {0, 5, 0, "an image needs a width and a height of at least 1 (got 5x0)"},
    {4, 16385, 1, "an image side may be at most 16384 pixels (got 16385x1)"},
    {4, 1, std::uint64_t{1} << 40, "an image side may be at most 16384 pixels (got 1x1099511627776)"},
};

TEST(RgbaImage, ChecksSidesAndLength) {
  for (const auto& c : kMakeCases) {
    // Parentheses matter: they ask for c.bytes copies of the value 7, whereas braces would make a
    // list of two bytes.
    const auto image = make_rgba_image(Bytes(c.bytes, 7), c.width, c.height);
    const auto input = std::to_string(c.bytes) + " bytes, " + std::to_string(c.width) + "x" +
                       std::to_string(c.height);
    if (c.error.empty()) {
      ASSERT_TRUE(image) << input << ": " << image.error();
      EXPECT_EQ(image->width, c.width) << input;
      EXPECT_EQ(image->height, c.height) << input;
      EXPECT_EQ(image->rgba.size(), c.bytes) << input;
    } else {
      ASSERT_FALSE(image) << input;
      EXPECT_EQ(image.error(), c.error) << input;
    }
  }
}

struct PackCase {
  std::string_view what;
  Bytes bytes;
  std::uint32_t width, height;
  std::size_t stride;
  std::uint32_t channels;
  Bytes rgba;              // expected when accepted
  std::string_view error;  // empty: accepted
};

// The last row needs no padding. With one RGB pixel per row, two rows and a stride of 4, 4 + 3 = 7
// bytes suffice; byte 3 is skipped and each pixel gains an alpha of 255. Two RGBA pixels need 8
// bytes a row, so a stride of 4 is refused even though 8 bytes are there.
const PackCase kPackCases[] = {
    {"packed RGBA", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 8, 4, {1, 2, 3, 4, 5, 6, 7, 8}, ""},
    {"RGB becomes opaque", {1, 2, 3, 4, 5, 6}, 2, 1, 6, 3, {1, 2, 3, 255, 4, 5, 6, 255}, ""},
    {"padded rows, last row cut short", {1, 2, 3, 0, 4, 5, 6}, 1, 2, 4, 3,
     {1, 2, 3, 255, 4, 5, 6, 255}, ""},
    {"padded RGBA rows", {1, 2, 3, 4, 9, 9, 5, 6, 7, 8, 9, 9}, 1, 2, 6, 4,
     {1, 2, 3, 4, 5, 6, 7, 8}, ""},
    {"rows too short", {1, 2, 3, 4, 5}, 2, 1, 8, 4, {}, "decoded pixel rows are shorter than their image"},
    {"stride below a row", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 4, 4, {},
     "decoded pixel rows are shorter than their image"},
    {"grey", {1, 2}, 2, 1, 2, 1, {}, "decoded pixels have 1 channels; only RGB and RGBA are understood"},
    {"empty", {}, 0, 1, 0, 4, {}, "an image needs a width and a height of at least 1 (got 0x1)"},
};

TEST(RgbaImage, PacksDecodedRows) {
  for (const auto& c : kPackCases) {
    const auto image = pack_rows({c.bytes, c.width, c.height, c.stride, c.channels});
    if (c.error.empty()) {
      // Stops before the image is used below, since a refused input has none.
      ASSERT_TRUE(image) << c.what << ": " << image.error();
      EXPECT_EQ(image->rgba, c.rgba) << c.what;
      EXPECT_EQ(image->width, c.width) << c.what;
    } else {
      ASSERT_FALSE(image) << c.what;
      EXPECT_EQ(image.error(), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace lumenote::gui
