// Which encoded images the shell decodes for the page: PNG, JPEG, WebP and GIF, told by their
// first bytes (the signature), never by a name or a type the page gives. Decoding one of these
// with the decoder for exactly its format keeps every other image parser the toolkit carries
// (icons, cursors, vector images, ...) away from bytes a page chose.
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lumenote::gui {

enum class ImageFormat : std::uint8_t { png, jpeg, webp, gif };

// The format whose signature `bytes` start with: PNG 89 50 4E 47 0D 0A 1A 0A, JPEG FF D8 FF,
// GIF "GIF87a" or "GIF89a", WebP "RIFF", four bytes of size, "WEBP"; nothing for anything else.
[[nodiscard]] std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) noexcept;

// "image/png", "image/jpeg", "image/webp", "image/gif".
[[nodiscard]] std::string_view media_type(ImageFormat format) noexcept;

inline constexpr std::string_view kUnsupportedImageFormatMessage =
    "unsupported image format: only PNG, JPEG, WebP and GIF images are accepted";

}  // namespace lumenote::gui
