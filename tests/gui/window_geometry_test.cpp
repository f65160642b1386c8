/*
 * Checks the conversions between window geometry and what a page sends or receives: shapes to JSON
 * text, logical pixels to physical ones, a pointer position to a device pixel, a point to its
 * monitor, a theme choice to a name. The last part goes the other way and reads labels and points
 * from command arguments, where a bad value must give an exact error text.
 */
#include "core/gui/window_geometry.h"

#include <limits>

#include <gtest/gtest.h>

namespace lumenote::gui {
namespace {

using nlohmann::json;

TEST(WindowGeometry, ShapesAreWrittenAsThePageReadsThem) {
  EXPECT_EQ(point_json({-3, 40}), R"({"x":-3,"y":40})");
  EXPECT_EQ(extent_json({1200, 820}), R"({"width":1200,"height":820})");
  // Each rectangle is position first, then size. The work area begins 32 pixels lower and is 32
  // shorter (1440 - 32 = 1408). The result is compared as text, so the order of the keys counts
  // too.
  const MonitorInfo monitor{"HDMI-1", {{1920, 0}, {2560, 1440}}, {{1920, 32}, {2560, 1408}}, 2};
  EXPECT_EQ(monitor_json(monitor),
            R"({"name":"HDMI-1","size":{"width":2560,"height":1440},"position":{"x":1920,"y":0},)"
            R"("scaleFactor":2,"workArea":{"position":{"x":1920,"y":32},"size":{"width":2560,"height":1408}}})");
  EXPECT_EQ(monitors_json({}), "[]");
  // Equal monitors are both kept in the list.
  EXPECT_EQ(json::parse(monitors_json(std::vector{monitor, monitor})).size(), 2U);
}

TEST(WindowGeometry, LogicalPixelsScaleToPhysical) {
  EXPECT_EQ(to_physical(Rect{{10, -5}, {100, 50}}, 2), (Rect{{20, -10}, {200, 100}}));
  EXPECT_EQ(to_physical(Extent{1200, 820}, 1), (Extent{1200, 820}));
}

TEST(WindowGeometry, APointerIsAtThePhysicalPixelUnderIt) {
  struct Case {
    double x;
    double y;
    int scale;
    Point physical;
  };
  // The position is multiplied by the scale and rounded down: 305.75 * 2 = 611.5 gives 611, and
  // -0.25 * 2 = -0.5 gives -1, where cutting off the fraction would give 0. A product a hair below
  // a whole number counts as that number, so 609.99998 gives 610, while 610.999 stays 610. Values
  // that are not finite or lie far beyond an int give 0.
  const Case cases[] = {
      {305, 164, 1, {305, 164}},
      {305, 164, 2, {610, 328}},           // a HiDPI screen: twice the logical position
      {305.5, 164.5, 2, {611, 329}},       // the odd device pixels between two logical ones
      {305.75, 164.25, 2, {611, 328}},     // inside a device pixel: that pixel
      {305.75, 164.25, 1, {305, 164}},
      // A device position divided by the scale and carried in a float, as GTK carries widget
      // coordinates: 610 / 3 comes back as 609.99998.
      {static_cast<float>(610.0 / 3), static_cast<float>(430.0 / 3), 3, {610, 430}},
      {610.999, 0.9, 1, {610, 0}},         // short of the next pixel by more than a rounding
      {-0.5, -0.25, 2, {-1, -1}},          // just left of and above the view, while dragging
      {0, 0, 2, {0, 0}},
      {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 2, {0, 0}},
      {1e300, -1e300, 2, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << " at scale " << c.scale);
    EXPECT_EQ(point_json(pointer_to_physical(c.x, c.y, c.scale)), point_json(c.physical));
  }
}

TEST(WindowGeometry, APointBelongsToTheFirstMonitorHoldingIt) {
  const std::vector<MonitorInfo> monitors = {
      {"left", {{0, 0}, {1600, 1000}}, {}, 1},
      {"right", {{1600, 0}, {1920, 1080}}, {}, 1},
  };
  struct Row {
    Point point;
    std::optional<std::size_t> monitor;
  };
  // The right and bottom edges lie outside a monitor: x 1599 is on the left one and 1600 on the
  // right one, whose last column is 1600 + 1920 - 1 = 3519. The left monitor is 1000 high, so y
  // 1000 is below it, while 1050 still fits the right one.
  const Row rows[] = {
      {{0, 0}, 0},        {{1599, 999}, 0}, {{1600, 0}, 1},         {{3519, 1079}, 1},
      {{3520, 0}, {}},    {{-1, 0}, {}},    {{100, 1000}, {}},      {{1700, 1050}, 1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(monitor_at(monitors, row.point), row.monitor) << row.point.x << "," << row.point.y;
  }
}

TEST(WindowGeometry, TheThemeIsTheWindowsChoiceElseTheDesktops) {
  struct Row {
    ThemeChoice choice;
    bool prefers_dark;
    std::string_view desktop_theme;
    std::string_view expected;
  };
  // An explicit light or dark wins over the desktop. Otherwise the dark preference, or a theme
  // name ending in dark after a hyphen, colon or underscore, gives dark, whether the D is a
  // capital or not. The word alone, or at the start of a longer one, gives light.
  const Row rows[] = {
      {ThemeChoice::follow_system, false, "Adwaita", "light"},
      {ThemeChoice::follow_system, true, "Adwaita", "dark"},
      {ThemeChoice::follow_system, false, "Adwaita-dark", "dark"},
      {ThemeChoice::follow_system, false, "Adwaita:dark", "dark"},
      {ThemeChoice::follow_system, false, "Yaru_Dark", "dark"},
      {ThemeChoice::follow_system, false, "Darkness", "light"},
      {ThemeChoice::follow_system, false, "dark", "light"},
      {ThemeChoice::follow_system, false, "", "light"},
      {ThemeChoice::light, true, "Adwaita-dark", "light"},
      {ThemeChoice::dark, false, "Adwaita", "dark"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(theme_name(row.choice, row.prefers_dark, row.desktop_theme), row.expected)
        << static_cast<int>(row.choice) << " " << row.prefers_dark << " " << row.desktop_theme;
  }
}

struct ArgumentCase {
  std::string_view args;
  std::string_view label;        // expected label
  std::string_view point;        // expected point "x,y", or empty
  std::string_view error;        // expected error (label or point)
};

// A missing or null label reads as main, and extra keys in a point are ignored. Coordinates are
// cut towards zero, -4.9 giving -4, unlike pointer positions, which round down. A coordinate of
// the wrong type or out of range is reported as a fault of the whole point.
const ArgumentCase kArgumentCases[] = {
    {R"({"x":0})", "main", "", "invalid args `at` for command `c`: command c missing required key at"},
    {R"({"label":"main","at":{"x":3,"y":-4}})", "main", "3,-4", ""},
    {R"({"label":null,"at":{"x":3.9,"y":-4.9}})", "main", "3,-4", ""},
    {R"({"label":"other","at":{"x":1,"y":2,"z":3}})", "other", "1,2", ""},
    {R"({"label":5,"at":{"x":"1","y":2}})", "",  "",
     "invalid args `label` for command `c`: invalid type: integer `5`, expected a string"},
    {R"({"at":{"x":"1","y":2}})", "main", "",
     "invalid args `at` for command `c`: invalid type: map, expected a point {x: number, y: number}"},
    {R"({"at":[1,2]})", "main", "",
     "invalid args `at` for command `c`: invalid type: sequence, expected a point {x: number, y: number}"},
    {R"({"at":{"x":1e300,"y":2}})", "main", "",
     "invalid args `at` for command `c`: invalid type: map, expected a point {x: number, y: number}"},
};

TEST(WindowGeometry, LabelsAndPointsAreReadStrictly) {
  for (const auto& c : kArgumentCases) {
    const bridge::CommandCall call{"c", json::parse(c.args), {}, {}};
    const bridge::ArgumentReader args(call);
    const auto label = read_label(args);
    // An empty expected label means read_label must fail. The row ends there, so its point is not
    // read.
    if (c.label.empty()) {
      ASSERT_FALSE(label) << c.args;
      EXPECT_EQ(label.error(), c.error) << c.args;
      continue;
    }
    ASSERT_TRUE(label) << c.args << ": " << label.error();
    EXPECT_EQ(*label, c.label) << c.args;
    const auto point = read_point(args, "at");
    if (c.point.empty()) {
      ASSERT_FALSE(point) << c.args;
      EXPECT_EQ(point.error(), c.error) << c.args;
    } else {
      ASSERT_TRUE(point) << c.args << ": " << point.error();
      EXPECT_EQ(std::to_string(point->x) + "," + std::to_string(point->y), c.point) << c.args;
    }
  }
  // For read_point the missing key is an error, as in the first row of the table; here the read
  // succeeds and holds no point.
  const bridge::CommandCall none{"c", json::object(), {}, {}};
  EXPECT_FALSE(read_optional_point(bridge::ArgumentReader(none), "at").value().has_value());
}

}  // namespace
}  // namespace lumenote::gui
