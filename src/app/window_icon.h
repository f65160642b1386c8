// The application icon as the program carries it, made at build time from icons/source.svg
// (cmake/Icons.cmake; link the object library `lumenote_app_icons` to get the definitions).
#pragma once

#include <cstdint>
#include <span>

namespace lumenote::app {

inline constexpr int kWindowIconSize = 32;

// The window icon: kWindowIconSize x kWindowIconSize pixels, rows top to bottom, 4 bytes a
// pixel in the order R, G, B, A, alpha not premultiplied (4096 bytes).
[[nodiscard]] std::span<const std::uint8_t> window_icon_rgba() noexcept;

// Where the program's own icon-theme entries (32, 128 and 256 px, named after the application
// identifier) live in its resources; for gtk::register_app_icon. GTK builds only.
inline constexpr const char* kAppIconResource = "resource:///lumenote/icons";

}  // namespace lumenote::app
