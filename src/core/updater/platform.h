// Where this build stands for the updater: the names that pick its update from a release
// manifest (operating system, architecture, bundle type) and the folder an update replaces.
// The Linux rules run here; the macOS ones are kept as pure functions for the macOS build.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumenote::updater {

struct UpdaterPlatform {
  std::string os;           // "{{target}}" and the first part of a platform key
  std::string arch;         // "{{arch}}"
  std::string bundle_type;  // "{{bundle_type}}" and the last part of the fuller platform key
};

inline constexpr std::string_view kExtractPathFailure =
    "Failed to determine updater package extract path.";

// This build: "linux", the architecture it was compiled for ("x86_64", "aarch64", ...), and
// "portable", the relocatable install folder that an update archive replaces.
[[nodiscard]] UpdaterPlatform this_platform();

// The macOS build's names: "darwin", "aarch64", "app".
[[nodiscard]] UpdaterPlatform macos_platform();

// The installed application on Linux for the running executable's absolute path: the install
// root, that is the folder above the "bin" folder the program runs from; a program that does
// not run from a "bin" folder (a build tree) stands for its own folder.
[[nodiscard]] Result<std::string> linux_install_location(std::string_view executable);

// The installed application on macOS: the executable's folder, or, when that folder's path
// contains "Contents/MacOS", the folder two levels above it (X.app for X.app/Contents/MacOS/x).
[[nodiscard]] Result<std::string> macos_bundle_location(std::string_view executable);

}  // namespace lumenote::updater
