/*
 * Runs sniff_image_format over a table of byte strings, each paired with the format it must report
 * or with nothing, then checks the media type string of four formats. PNG, JPEG, GIF and WebP are
 * told by their leading bytes; signatures cut short and data of other kinds must give an empty
 * result.
 */
#include "core/gui/image_format.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumenote::gui {
namespace {

using namespace std::string_view_literals;

TEST(ImageFormat, IsToldByTheSignatureAlone) {
  struct Case {
    std::string_view what;
    std::string_view bytes;
    std::optional<ImageFormat> format;
  };
  // Rows with a zero byte inside carry the sv suffix, because a plain literal converts to a
  // string_view that stops at the first zero: the TIFF row is four bytes with the suffix and would
  // be three without it. The PNG row with a bare line feed ends in an extra zero to reach eight
  // bytes, so it fails on content and not on length.
  const Case cases[] = {
      {"PNG signature", "\x89PNG\r\n\x1a\n", ImageFormat::png},
      {"PNG with its header", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, ImageFormat::png},
      {"PNG signature cut short", "\x89PNG\r\n\x1a", std::nullopt},
      {"PNG signature with a line feed for its CR LF", "\x89PNG\n\x1a\n\0"sv, std::nullopt},
      {"JPEG start of image and a marker", "\xFF\xD8\xFF", ImageFormat::jpeg},
      {"JPEG with an APP0 marker", "\xFF\xD8\xFF\xE0\0\x10JFIF"sv, ImageFormat::jpeg},
      {"JPEG start of image alone", "\xFF\xD8", std::nullopt},
      {"GIF87a", "GIF87a\x01\0\x01\0"sv, ImageFormat::gif},
      {"GIF89a", "GIF89a", ImageFormat::gif},
      {"GIF of another version", "GIF88a", std::nullopt},
      {"gif in lower case", "gif89a", std::nullopt},
      {"WebP", "RIFF\x1a\0\0\0WEBPVP8L"sv, ImageFormat::webp},
      {"WebP with any chunk size", "RIFF\xFF\xFF\xFF\xFFWEBP"sv, ImageFormat::webp},
      {"WebP cut short", "RIFF\0\0\0\0WEB"sv, std::nullopt},
      {"RIFF of a sound", "RIFF\0\0\0\0WAVEfmt "sv, std::nullopt},
      {"RIFF of an animated cursor", "RIFF\0\0\0\0ACONanih"sv, std::nullopt},
      // What the toolkit's other loaders read.
      {"icon", "\0\0\x01\0\x01\0\x01\x01"sv, std::nullopt},
      {"cursor", "\0\0\x02\0\x01\0"sv, std::nullopt},
      {"XPM", "/* XPM */\nstatic char *x[] = {", std::nullopt},
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
      {"SVG behind an XML declaration", "<?xml version=\"1.0\"?><svg/>", std::nullopt},
      {"TGA", "\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\x20"sv, std::nullopt},
      {"BMP", "BM\x3a\0\0\0"sv, std::nullopt},
      {"TIFF", "II*\0"sv, std::nullopt},
      {"PNM", "P6\n1 1\n255\n", std::nullopt},
      {"a signature further in", " \x89PNG\r\n\x1a\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Plain char may be signed; the conversion to uint8_t wraps modulo 256, so the first byte of
    // the PNG signature arrives as 137 either way.
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(sniff_image_format(bytes), c.format);
  }
}

TEST(ImageFormat, MediaTypes) {
  EXPECT_EQ(media_type(ImageFormat::png), "image/png");
  EXPECT_EQ(media_type(ImageFormat::jpeg), "image/jpeg");
  EXPECT_EQ(media_type(ImageFormat::webp), "image/webp");
  EXPECT_EQ(media_type(ImageFormat::gif), "image/gif");
}

}  // namespace
}  // namespace lumenote::gui
