// The shapes the window and web-view services answer with, and the rules behind them that need
// no toolkit: logical-to-physical pixels, which monitor holds a point, light or dark theme, and
// which window or web view a call means.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/bridge/arguments.h"

namespace lumenote::gui {

// The window or web view a call means when it names none.
inline constexpr std::string_view kDefaultLabel = "main";

// Physical pixels unless said otherwise.
struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Extent {
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

struct Rect {
  Point position;
  Extent size;
  [[nodiscard]] bool contains(Point point) const noexcept;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Toolkits measure in logical pixels; the page is told physical ones.
[[nodiscard]] Point to_physical(Point logical, int scale) noexcept;
[[nodiscard]] Extent to_physical(Extent logical, int scale) noexcept;
[[nodiscard]] Rect to_physical(Rect logical, int scale) noexcept;

// The physical pixel under a pointer that the toolkit places at (x, y) logical pixels, with
// fractions (a drop, a motion): x × scale rounded down, so every physical pixel of a HiDPI
// screen has its own position. A product that falls a hair short of a whole pixel, as when
// the toolkit divided a device position by the scale and kept it in a float (610 / 3 × 3 is
// 609.99998 then), counts as that pixel.
// Positions beyond what a page could use (and non-numbers) come out as 0.
[[nodiscard]] Point pointer_to_physical(double x, double y, int scale) noexcept;

struct MonitorInfo {
  std::string name;
  Rect bounds;     // physical
  Rect work_area;  // physical; the bounds where the desktop reserves nothing
  int scale_factor = 1;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// {"x":..,"y":..}, {"width":..,"height":..}, and a monitor:
// {"name", "size":{width,height}, "position":{x,y}, "scaleFactor", "workArea":{"position","size"}}.
[[nodiscard]] std::string point_json(Point point);
[[nodiscard]] std::string extent_json(Extent extent);
[[nodiscard]] std::string monitor_json(const MonitorInfo& monitor);
[[nodiscard]] std::string monitors_json(std::span<const MonitorInfo> monitors);

// The first monitor whose bounds hold `point`.
[[nodiscard]] std::optional<std::size_t> monitor_at(std::span<const MonitorInfo> monitors,
                                                    Point point);

enum class ThemeChoice : std::uint8_t { follow_system, light, dark };

// "light" or "dark": the window's own choice, else the desktop's (a dark preference, or a theme
// whose name says dark: "Adwaita-dark", "Adwaita:dark").
[[nodiscard]] std::string_view theme_name(ThemeChoice window_choice, bool prefers_dark,
                                          std::string_view desktop_theme);

// The optional `label` member (default "main").
[[nodiscard]] Result<std::string> read_label(const bridge::ArgumentReader& args);

// The required {x, y} member `key`, numbers (fractions are cut toward zero).
[[nodiscard]] Result<Point> read_point(const bridge::ArgumentReader& args, std::string_view key);
[[nodiscard]] Result<std::optional<Point>> read_optional_point(const bridge::ArgumentReader& args,
                                                               std::string_view key);

}  // namespace lumenote::gui
