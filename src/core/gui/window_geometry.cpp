/*
 * Turns window, monitor and pointer measurements into the JSON the page is told, and reads labels
 * and points back out of the page's arguments. The small writers append to a json::Writer the
 * caller owns, so a monitor is built from the same point and extent writers that the single-shape
 * functions use. In the other direction, read_point and read_optional_point fetch a JSON value,
 * point_from checks its shape and coordinate converts its numbers. Nothing is remembered between
 * calls.
 */
#include "core/gui/window_geometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/base/json_writer.h"

namespace lumenote::gui {
namespace {

void write_point(json::Writer& out, Point point) {
  out.begin_object().key("x").value(point.x).key("y").value(point.y).end_object();
}

void write_extent(json::Writer& out, Extent extent) {
  out.begin_object().key("width").value(extent.width).key("height").value(extent.height).end_object();
}

void write_monitor(json::Writer& out, const MonitorInfo& monitor) {
  out.begin_object().key("name").value(monitor.name).key("size");
  write_extent(out, monitor.bounds.size);
  out.key("position");
  write_point(out, monitor.bounds.position);
  // The work area is a nested object, so two objects are open from here on; the last line of the
  // function closes both, the inner one first.
  out.key("scaleFactor").value(monitor.scale_factor).key("workArea").begin_object().key("position");
  write_point(out, monitor.work_area.position);
  out.key("size");
  write_extent(out, monitor.work_area.size);
  out.end_object().end_object();
}

// The word must follow a separator: "Adwaita-dark" has '-' before its last four letters and
// passes, while "Solardark" has 'r' there and does not.
bool ends_with_dark(std::string_view name) {
  constexpr std::string_view kDark = "dark";
  // A name of four letters or fewer has no character before the tail, so the index computed for
  // `before` would wrap below zero.
  if (name.size() <= kDark.size()) return false;
  const auto tail = name.substr(name.size() - kDark.size());
  const char before = name[name.size() - kDark.size() - 1];
  return (before == '-' || before == ':' || before == '_') &&
         std::equal(tail.begin(), tail.end(), kDark.begin(), [](char a, char b) {
           // std::tolower is undefined for negative values, which a plain char above 127 can be;
           // hence the cast. kDark is already lower case.
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// A coordinate from JSON: any finite number in range, fractions cut toward zero.
std::optional<std::int64_t> coordinate(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_float()) {
    // Cutting comes first, so -2.7 gives -2. The limit lies just under 2^53, where a double still
    // holds each whole number exactly, and it keeps the cast below within range.
    const double number = std::trunc(value.get<double>());
    if (!std::isfinite(number) || std::fabs(number) > 9.0e15) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

Result<Point> point_from(const bridge::ArgumentReader& args, std::string_view key,
                         const nlohmann::json& value) {
  // end() stands for a missing member, also when `value` is no object at all, so neither iterator
  // is dereferenced unless both members were found. One bad coordinate fails the whole point.
  const auto x = value.is_object() ? value.find("x") : value.end();
  const auto y = value.is_object() ? value.find("y") : value.end();
  std::optional<std::int64_t> px;
  std::optional<std::int64_t> py;
  if (x != value.end() && y != value.end()) {
    px = coordinate(*x);
    py = coordinate(*y);
  }
  if (!px || !py) {
    return fail(args.failure(key, "invalid type: " + bridge::describe_json_value(value) +
                                      ", expected a point {x: number, y: number}"));
  }
  return Point{*px, *py};
}

}  // namespace

// Left and top edges belong to the rectangle, right and bottom ones do not: at x 0 with width 1920
// it holds 0 to 1919, and 1920 falls to the neighbour. An empty rectangle holds no point.
bool Rect::contains(Point point) const noexcept {
  return point.x >= position.x && point.y >= position.y && point.x < position.x + size.width &&
         point.y < position.y + size.height;
}

Point to_physical(Point logical, int scale) noexcept {
  return {logical.x * scale, logical.y * scale};
}
Extent to_physical(Extent logical, int scale) noexcept {
  return {logical.width * scale, logical.height * scale};
}
Rect to_physical(Rect logical, int scale) noexcept {
  return {to_physical(logical.position, scale), to_physical(logical.size, scale)};
}

namespace {

std::int64_t pointer_coordinate(double logical, int scale) {
  // Far below a pixel and far above any rounding a division by a small scale leaves.
  constexpr double kTolerance = 1.0 / 1024;
  // Floor, not a cast, so positions left of or above the origin also round down: -0.25 at scale 2
  // is -0.5 and gives -1, where a cast would give 0.
  const double physical = std::floor(logical * scale + kTolerance);
  // Floor passes NaN and infinity through, so one test after it catches them before the cast,
  // which is undefined for values an int64 cannot hold.
  if (!std::isfinite(physical) || std::fabs(physical) > 9.0e15) return 0;
  return static_cast<std::int64_t>(physical);
}

}  // namespace

Point pointer_to_physical(double x, double y, int scale) noexcept {
  return {pointer_coordinate(x, scale), pointer_coordinate(y, scale)};
}

std::string point_json(Point point) {
  json::Writer out;
  write_point(out, point);
  return std::move(out).take();
}

std::string extent_json(Extent extent) {
  json::Writer out;
  write_extent(out, extent);
  return std::move(out).take();
}

std::string monitor_json(const MonitorInfo& monitor) {
  json::Writer out;
  write_monitor(out, monitor);
  return std::move(out).take();
}

std::string monitors_json(std::span<const MonitorInfo> monitors) {
  json::Writer out;
  out.begin_array();
  for (const auto& monitor : monitors) write_monitor(out, monitor);
  out.end_array();
  return std::move(out).take();
}

std::optional<std::size_t> monitor_at(std::span<const MonitorInfo> monitors, Point point) {
  // Mirrored monitors can overlap, and then the earlier one in the list wins. A point in a gap
  // between monitors has no index.
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].bounds.contains(point)) return i;
  }
  return std::nullopt;
}

std::string_view theme_name(ThemeChoice window_choice, bool prefers_dark,
                            std::string_view desktop_theme) {
  switch (window_choice) {
    case ThemeChoice::light: return "light";
    case ThemeChoice::dark: return "dark";
    case ThemeChoice::follow_system: break;
  }
  // Either sign of darkness is enough: a theme named "Adwaita-dark" gives "dark" even when
  // `prefers_dark` is false.
  return prefers_dark || ends_with_dark(desktop_theme) ? "dark" : "light";
}

Result<std::string> read_label(const bridge::ArgumentReader& args) {
  auto label = args.optional_string("label");
  if (!label) return fail(label.error());
  // The default replaces only an absent label; one that was read is returned as it is.
  return label->value_or(std::string(kDefaultLabel));
}

Result<Point> read_point(const bridge::ArgumentReader& args, std::string_view key) {
  auto value = args.value(key);
  if (!value) return fail(value.error());
  return point_from(args, key, *value);
}

Result<std::optional<Point>> read_optional_point(const bridge::ArgumentReader& args,
                                                 std::string_view key) {
  auto value = args.optional_value(key);
  if (!value) return fail(value.error());
  // Absence is a success holding an empty optional, so callers can tell "no point given" from a
  // point that was given but malformed, which fails.
  if (!*value) return std::optional<Point>();
  auto point = point_from(args, key, **value);
  if (!point) return fail(point.error());
  return std::optional<Point>(*point);
}

}  // namespace lumenote::gui
