#include "core/updater/platform.h"

#include <filesystem>

namespace lumenote::updater {
namespace {

// The folder part of `path` ("/a/b" for "/a/b/c"), or nothing when there is none.
std::optional<std::string_view> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() <= 1) return std::nullopt;
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

std::string_view final_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

UpdaterPlatform this_platform() {
#if defined(__x86_64__)
  constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
  constexpr const char* kArch = "i686";
#elif defined(__arm__)
  constexpr const char* kArch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr const char* kArch = "riscv64";
#else
#error "Name this architecture for the updater"
#endif
  return {"linux", kArch, "portable"};
}

UpdaterPlatform macos_platform() { return {"darwin", "aarch64", "app"}; }

namespace {

// An update replaces the whole folder: never the file system's root.
Result<std::string> replaceable(std::string_view folder) {
  if (folder == "/") return fail(std::string(kExtractPathFailure));
  return std::string(folder);
}

}  // namespace

Result<std::string> linux_install_location(std::string_view executable) {
  const std::string normal = std::filesystem::path(executable).lexically_normal().string();
  const auto folder = parent_of(normal);
  if (!folder) return fail(std::string(kExtractPathFailure));
  if (final_segment(*folder) != "bin") return replaceable(*folder);
  const auto root = parent_of(*folder);
  if (!root) return fail(std::string(kExtractPathFailure));
  return replaceable(*root);
}

Result<std::string> macos_bundle_location(std::string_view executable) {
  const std::string normal = std::filesystem::path(executable).lexically_normal().string();
  const auto folder = parent_of(normal);
  if (!folder) return fail(std::string(kExtractPathFailure));
  if (folder->find("Contents/MacOS") == std::string_view::npos) return replaceable(*folder);
  const auto contents = parent_of(*folder);
  const auto bundle = contents ? parent_of(*contents) : std::nullopt;
  if (!bundle) return fail(std::string(kExtractPathFailure));
  return replaceable(*bundle);
}

}  // namespace lumenote::updater
