/*
 * Recognises an image's format from its leading bytes alone, by comparing them with a constant
 * table of signatures, and maps a format to its media type string. Nothing is decoded, so a match
 * says nothing about the rest of the data.
 */
#include "core/gui/image_format.h"

#include <algorithm>
#include <array>

namespace lumenote::gui {
namespace {

struct Signature {
  ImageFormat format;
  std::string_view prefix;
  std::string_view at_eight;  // after the prefix's container header: the RIFF form type
};

constexpr std::array kSignatures = std::to_array<Signature>({
    {ImageFormat::png, "\x89PNG\r\n\x1a\n", ""},
    {ImageFormat::jpeg, "\xFF\xD8\xFF", ""},
    {ImageFormat::gif, "GIF87a", ""},
    {ImageFormat::gif, "GIF89a", ""},
    // Bytes 4 to 7 are the RIFF chunk's size, which says nothing about the type.
    {ImageFormat::webp, "RIFF", "WEBP"},
});

// The size test runs first, so short or empty input gives false before a byte is read. Where char
// is signed, an uncast \x89 would be -119 and never equal the byte 137.
bool has_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view expected) noexcept {
  return bytes.size() >= offset + expected.size() &&
         std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char wanted, std::uint8_t byte) { return static_cast<std::uint8_t>(wanted) == byte; });
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) noexcept {
  for (const auto& signature : kSignatures) {
    // WebP needs 12 bytes, 8 + 4; RIFF data with "WAVE" at offset 8 matches no entry and ends in
    // nullopt.
    if (has_at(bytes, 0, signature.prefix) && (signature.at_eight.empty() || has_at(bytes, 8, signature.at_eight))) {
      return signature.format;
    }
  }
  return std::nullopt;
}

std::string_view media_type(ImageFormat format) noexcept {
  switch (format) {
    case ImageFormat::png: return "image/png";
    case ImageFormat::jpeg: return "image/jpeg";
    case ImageFormat::webp: return "image/webp";
    case ImageFormat::gif: return "image/gif";
  }
  return "application/octet-stream";
}

}  // namespace lumenote::gui
