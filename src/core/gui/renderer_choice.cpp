#include "core/gui/renderer_choice.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/base/ascii.h"

namespace lumenote::gui {
namespace {

constexpr std::string_view kSoftwareRenderer = "cairo";

// Kernel drivers that only show a frame buffer: Mesa has no GL driver for them and falls back to
// llvmpipe.
constexpr std::array<std::string_view, 14> kDisplayOnlyDrivers = {
    "simpledrm", "simple-framebuffer", "ofdrm",  "bochs-drm", "bochs",     "cirrus",    "cirrus-qemu",
    "qxl",       "vkms",               "vgem",   "hyperv_drm", "mgag200",  "ast",       "udl",
};

// Mesa reads its boolean switches this way: "1", "true", "y", "yes" are on (letters in any
// case); anything else leaves the default, off.
bool mesa_switch_on(std::string_view value) {
  constexpr std::array<std::string_view, 4> kOn = {"1", "true", "y", "yes"};
  return std::any_of(kOn.begin(), kOn.end(), [value](std::string_view on) { return ascii::iequal(value, on); });
}

}  // namespace

bool renders_in_hardware(std::string_view kernel_driver) {
  if (kernel_driver.empty()) return false;
  return std::find(kDisplayOnlyDrivers.begin(), kDisplayOnlyDrivers.end(), kernel_driver) ==
         kDisplayOnlyDrivers.end();
}

RendererChoice choose_renderer(const GraphicsFacts& facts) {
  // An empty GSK_RENDERER chooses nothing: GTK then picks as if it were unset.
  if (facts.user_renderer && !facts.user_renderer->empty()) return {"", RendererReason::user_choice};
  if (facts.libgl_always_software && mesa_switch_on(*facts.libgl_always_software)) {
    return {std::string(kSoftwareRenderer), RendererReason::software_requested};
  }
  const bool hardware = std::any_of(facts.device_drivers.begin(), facts.device_drivers.end(),
                                    [](const std::string& driver) { return renders_in_hardware(driver); });
  if (hardware) return {"", RendererReason::graphics_device};
  return {std::string(kSoftwareRenderer), RendererReason::no_graphics_device};
}

GraphicsFacts read_graphics_facts(const services::EnvironmentLookup& environment,
                                  const std::filesystem::path& drm_class, const std::filesystem::path& dev) {
  GraphicsFacts facts;
  facts.user_renderer = environment("GSK_RENDERER");
  facts.libgl_always_software = environment("LIBGL_ALWAYS_SOFTWARE");
  std::error_code error;
  for (std::filesystem::directory_iterator entry(drm_class, error), end; !error && entry != end;
       entry.increment(error)) {
    const auto name = entry->path().filename().string();
    // Connectors (card0-HDMI-A-1) and the version file are not devices.
    const bool device = (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0) &&
                        name.find('-') == std::string::npos;
    if (!device) continue;
    std::error_code link_error;
    const auto driver = std::filesystem::read_symlink(entry->path() / "device" / "driver", link_error);
    if (link_error) continue;
    auto driver_name = driver.filename().string();
    if (std::find(facts.device_drivers.begin(), facts.device_drivers.end(), driver_name) ==
        facts.device_drivers.end()) {
      facts.device_drivers.push_back(std::move(driver_name));
    }
  }
  // The proprietary driver's GL does not need a DRM device.
  if (std::filesystem::exists(dev / "nvidiactl", error) &&
      std::find(facts.device_drivers.begin(), facts.device_drivers.end(), "nvidia") ==
          facts.device_drivers.end()) {
    facts.device_drivers.emplace_back("nvidia");
  }
  return facts;
}

std::string describe(const RendererChoice& choice) {
  std::string text = choice.renderer.empty() ? "GTK's choice" : choice.renderer;
  switch (choice.reason) {
    case RendererReason::user_choice: return text + " (GSK_RENDERER set)";
    case RendererReason::software_requested: return text + " (LIBGL_ALWAYS_SOFTWARE set)";
    case RendererReason::no_graphics_device: return text + " (no graphics device)";
    case RendererReason::graphics_device: return text + " (graphics device)";
  }
  return text;
}

}  // namespace lumenote::gui
