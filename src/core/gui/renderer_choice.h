// Which renderer GTK draws the window with. Under a software GL driver (Mesa's llvmpipe: virtual
// machines, remote desktops, servers without a graphics card) GTK's GL renderer compiles its
// shaders on the main thread while the window first appears, and the page's first load waits
// for the main thread; GTK's cairo renderer draws the same window at once. With graphics
// hardware GTK's own choice stays. A renderer the user set in GSK_RENDERER always wins.
//
// The facts are read without touching GL (loading the GL driver alone costs a software
// renderer tens of milliseconds): the environment and the kernel's list of graphics devices.
// Pure functions, any thread; read_graphics_facts reads the files it is pointed at.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/core_services.h"

namespace lumenote::gui {

struct GraphicsFacts {
  std::optional<std::string> user_renderer;          // GSK_RENDERER
  std::optional<std::string> libgl_always_software;  // LIBGL_ALWAYS_SOFTWARE, Mesa's switch
  // The kernel drivers of the machine's graphics devices ("i915", "amdgpu", "simpledrm", ...),
  // "nvidia" for the proprietary driver's device; empty when the machine has none.
  std::vector<std::string> device_drivers;
};

enum class RendererReason {
  user_choice,         // GSK_RENDERER is set: GTK reads it itself
  software_requested,  // LIBGL_ALWAYS_SOFTWARE makes Mesa render in software
  no_graphics_device,  // no device that renders: GL can only be software
  graphics_device,     // a device that renders: GTK's choice
};

struct RendererChoice {
  std::string renderer;  // the value for GSK_RENDERER, or empty to leave GTK's choice
  RendererReason reason = RendererReason::graphics_device;
  friend bool operator==(const RendererChoice&, const RendererChoice&) = default;
};

// The renderer that starts fastest for these facts.
[[nodiscard]] RendererChoice choose_renderer(const GraphicsFacts& facts);

// Whether a kernel graphics driver renders in hardware, as Mesa or the vendor's GL can use it;
// display-only drivers (firmware frame buffers, virtual machines' plain adapters, server
// management chips) leave GL to llvmpipe.
[[nodiscard]] bool renders_in_hardware(std::string_view kernel_driver);

// What the machine tells: the environment, the drivers of the DRM devices listed in `drm_class`
// (card* and renderD* entries, each with device/driver a link to its driver), and "nvidia" when
// `dev`/nvidiactl exists.
[[nodiscard]] GraphicsFacts read_graphics_facts(const services::EnvironmentLookup& environment,
                                                const std::filesystem::path& drm_class = "/sys/class/drm",
                                                const std::filesystem::path& dev = "/dev");

// A short text for logs: "cairo (no graphics device)", "GTK's choice (graphics device)", ...
[[nodiscard]] std::string describe(const RendererChoice& choice);

}  // namespace lumenote::gui
