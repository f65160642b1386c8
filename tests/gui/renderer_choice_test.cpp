/*
 * Checks the choice between Cairo and GTK's own renderer at two levels. The table tests hand
 * ready-made facts to choose_renderer and compare both the renderer and the reason, while describe
 * turns such a choice into text. The fixture tests build a small device tree in a temporary
 * folder, let read_graphics_facts collect driver names and two environment values from it, and
 * often pass the result on to choose_renderer. The folders and the environment lookup are passed
 * in as arguments, so the outcome does not depend on the hardware or variables of the machine
 * running the tests.
 */
#include "core/gui/renderer_choice.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <gtest/gtest.h>

namespace lumenote::gui {
namespace {

namespace fs = std::filesystem;

// Labels a failing row with its input. An unset variable prints as <unset> while an empty one
// prints as nothing, because the table expects the two to be told apart in the input even where
// they lead to the same choice.
std::string show(const GraphicsFacts& facts) {
  std::string text = "GSK_RENDERER=" + facts.user_renderer.value_or("<unset>") +
                     " LIBGL_ALWAYS_SOFTWARE=" + facts.libgl_always_software.value_or("<unset>") + " drivers:";
  for (const auto& driver : facts.device_drivers) text += " " + driver;
  return text;
}

TEST(RendererChoice, CairoOnlyWhereGlCanOnlyBeSoftwareAndTheUserChoseNothing) {
  using R = RendererReason;
  struct Case {
    // Filled in the order user renderer, LIBGL_ALWAYS_SOFTWARE, drivers. An inner {} in one of the
    // first two places means the variable is unset; "" means it is set but empty.
    GraphicsFacts facts;
    RendererChoice expected;
  };
  // The rows fix an order of precedence: the user's renderer, then a software request, then the
  // devices. With "ngl" and "1" the reason is user_choice, so the request is not reached; with no
  // renderer, "1" and i915 it is software_requested although hardware exists. "YES" counts as a
  // request whatever its case, but "2" does not, so that row falls through to the device test and
  // yields graphics_device.
  const Case cases[] = {
      // No device at all, as on this kind of virtual machine or a server.
      {{{}, {}, {}}, {"cairo", R::no_graphics_device}},
      // Display-only adapters of virtual machines and firmware frame buffers.
      {{{}, {}, {"simpledrm"}}, {"cairo", R::no_graphics_device}},
      {{{}, {}, {"bochs-drm", "qxl"}}, {"cairo", R::no_graphics_device}},
      {{{}, {}, {"hyperv_drm"}}, {"cairo", R::no_graphics_device}},
      {{{}, {}, {"ast"}}, {"cairo", R::no_graphics_device}},
      // Graphics hardware keeps GTK's choice, also beside a display-only device.
      {{{}, {}, {"i915"}}, {"", R::graphics_device}},
      {{{}, {}, {"amdgpu"}}, {"", R::graphics_device}},
      {{{}, {}, {"simpledrm", "nouveau"}}, {"", R::graphics_device}},
      {{{}, {}, {"nvidia"}}, {"", R::graphics_device}},
      {{{}, {}, {"virtio_gpu"}}, {"", R::graphics_device}},
      {{{}, {}, {"vmwgfx"}}, {"", R::graphics_device}},
      // The user's renderer wins over every other fact; GTK reads it itself.
      {{"gl", {}, {}}, {"", R::user_choice}},
      {{"ngl", "1", {}}, {"", R::user_choice}},
      {{"cairo", {}, {"i915"}}, {"", R::user_choice}},
      {{"vulkan", {}, {"amdgpu"}}, {"", R::user_choice}},
      // An empty GSK_RENDERER chooses nothing.
      {{"", {}, {}}, {"cairo", R::no_graphics_device}},
      {{"", {}, {"i915"}}, {"", R::graphics_device}},
      // Mesa renders in software when told to, whatever the hardware.
      {{{}, "1", {"i915"}}, {"cairo", R::software_requested}},
      {{{}, "true", {"amdgpu"}}, {"cairo", R::software_requested}},
      {{{}, "YES", {"amdgpu"}}, {"cairo", R::software_requested}},
      {{{}, "y", {"amdgpu"}}, {"cairo", R::software_requested}},
      {{{}, "0", {"i915"}}, {"", R::graphics_device}},
      {{{}, "false", {"i915"}}, {"", R::graphics_device}},
      {{{}, "", {"i915"}}, {"", R::graphics_device}},
      {{{}, "2", {"i915"}}, {"", R::graphics_device}},
      {{{}, "0", {}}, {"cairo", R::no_graphics_device}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run shows the
  // full extent of a changed rule.
  for (const auto& c : cases) {
    EXPECT_EQ(choose_renderer(c.facts), c.expected) << show(c.facts) << " -> " << describe(c.expected);
  }
}

// An empty renderer means that GTK is left to decide, and describe words it as "GTK's choice". The
// reason goes in brackets, and the two reasons that come from the environment name the variable
// responsible.
TEST(RendererChoice, DescriptionsNameTheRendererAndTheReason) {
  EXPECT_EQ(describe({"cairo", RendererReason::no_graphics_device}), "cairo (no graphics device)");
  EXPECT_EQ(describe({"", RendererReason::graphics_device}), "GTK's choice (graphics device)");
  EXPECT_EQ(describe({"", RendererReason::user_choice}), "GTK's choice (GSK_RENDERER set)");
  EXPECT_EQ(describe({"cairo", RendererReason::software_requested}), "cairo (LIBGL_ALWAYS_SOFTWARE set)");
}

// A sysfs-like tree on disk: /sys/class/drm entries whose device/driver links name the drivers.
class GraphicsFactsTest : public ::testing::Test {
 protected:
  // The process id and a random number keep test processes that run side by side out of each
  // other's tree. The drm and dev folders exist but are empty, so a test starts with no device
  // until it adds one.
  GraphicsFactsTest()
      : root_(fs::temp_directory_path() /
              ("lumenote-graphics-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(root_ / "drm");
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "drivers");
  }
  ~GraphicsFactsTest() override {
    // The overload taking an error code reports failure there instead of throwing a filesystem
    // error, which must not leave a destructor. The links inside the tree are removed as links,
    // without following them.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // As sysfs links them: class/drm/<name>/device is the hardware device, whose driver link
  // names its driver.
  void add_entry(const std::string& name, const std::string& driver) {
    const auto hardware = root_ / "pci" / name;
    fs::create_directories(hardware);
    // This accepts a folder that already exists, so two entries can share one driver, as card0 and
    // renderD128 do with i915. The entry name must be new, though: creating the same link a second
    // time throws.
    fs::create_directories(root_ / "drivers" / driver);
    fs::create_directory_symlink(root_ / "drivers" / driver, hardware / "driver");
    fs::create_directories(root_ / "drm" / name);
    fs::create_directory_symlink(hardware, root_ / "drm" / name / "device");
  }

  GraphicsFacts read(const std::map<std::string, std::string>& environment = {}) {
    // The lookup answers from the given map alone, and a name that is absent becomes nullopt
    // rather than an empty string. That keeps the difference between unset and empty which the
    // choice table relies on.
    return read_graphics_facts(
        [environment](std::string_view name) -> std::optional<std::string> {
          // The map compares with std::string keys and cannot search by string_view directly,
          // hence the copy.
          const auto found = environment.find(std::string(name));
          if (found == environment.end()) return std::nullopt;
          return found->second;
        },
        root_ / "drm", root_ / "dev");
  }

  // Parent of the whole tree; its drm and dev folders are what the code under test gets to read.
  fs::path root_;
};

TEST_F(GraphicsFactsTest, NoDevicesMeansNoDrivers) {
  const auto facts = read();
  EXPECT_TRUE(facts.device_drivers.empty());
  EXPECT_FALSE(facts.user_renderer);
  EXPECT_FALSE(facts.libgl_always_software);
  EXPECT_EQ(choose_renderer(facts).renderer, "cairo");
}

TEST_F(GraphicsFactsTest, AMissingDeviceListIsNoDevice) {
  // Neither folder exists here, unlike in the test above where both exist and are empty. The
  // reader has to come back with an empty list in both situations.
  const auto facts = read_graphics_facts([](std::string_view) { return std::nullopt; },
                                         root_ / "no such folder", root_ / "no such folder");
  EXPECT_TRUE(facts.device_drivers.empty());
}

TEST_F(GraphicsFactsTest, DriversOfCardsAndRenderNodesOnceEach) {
  // The card and its render node lead to the same driver, so i915 is found twice but may appear
  // once in the result.
  add_entry("card0", "i915");
  add_entry("renderD128", "i915");
  add_entry("card1", "simpledrm");
  // Connectors and a device without a driver link are not devices to count.
  add_entry("card0-HDMI-A-1", "connector");
  // Here device is a plain folder without a driver link, and version has no device below it at
  // all. Both must be passed over without an error.
  fs::create_directories(root_ / "drm" / "card2" / "device");
  fs::create_directories(root_ / "drm" / "version");
  // Sorting a copy keeps the test from depending on the order in which the folder is listed.
  auto drivers = read().device_drivers;
  std::sort(drivers.begin(), drivers.end());
  EXPECT_EQ(drivers, (std::vector<std::string>{"i915", "simpledrm"}));
  EXPECT_EQ(choose_renderer(read()).reason, RendererReason::graphics_device);
}

TEST_F(GraphicsFactsTest, OnlyADisplayOnlyAdapterLeavesGlToSoftware) {
  add_entry("card0", "bochs-drm");
  EXPECT_EQ(read().device_drivers, (std::vector<std::string>{"bochs-drm"}));
  EXPECT_EQ(choose_renderer(read()), (RendererChoice{"cairo", RendererReason::no_graphics_device}));
}

TEST_F(GraphicsFactsTest, TheProprietaryNvidiaDeviceCountsWithoutDrm) {
  // The temporary stream creates an empty file and closes it at the end of the statement. The drm
  // folder stays empty, so the nvidia entry can come only from this file's presence.
  std::ofstream(root_ / "dev" / "nvidiactl") << "";
  EXPECT_EQ(read().device_drivers, (std::vector<std::string>{"nvidia"}));
  EXPECT_EQ(choose_renderer(read()).reason, RendererReason::graphics_device);
}

TEST_F(GraphicsFactsTest, TheEnvironmentIsReadAsGiven) {
  // The tree holds no device and software is requested, yet the reason must be user_choice, which
  // shows the precedence working from the raw environment onwards.
  const auto facts = read({{"GSK_RENDERER", "ngl"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}});
  EXPECT_EQ(facts.user_renderer, "ngl");
  EXPECT_EQ(facts.libgl_always_software, "1");
  EXPECT_EQ(choose_renderer(facts).reason, RendererReason::user_choice);
}

}  // namespace
}  // namespace lumenote::gui
