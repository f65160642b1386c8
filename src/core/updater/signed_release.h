// Ties a signed update to the release it was published as. The release tool writes the version
// and the platform key into the signature's trusted comment, which the global signature covers;
// the updater refuses an archive whose signature lacks either field, names another version
// than the manifest entry it is installing, or another platform than this client's own, so a
// hostile update server (or a caller of the administrator step) cannot serve an older signed
// archive as a newer release (a rollback), nor another architecture's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumenote::updater {

// What the manifest entry being installed announced.
struct ReleaseIdentity {
  std::string version;                 // canonical semantic version
  std::vector<std::string> platforms;  // this client's own platform keys (one must match)
};

inline constexpr std::string_view kReleaseNotNamed =
    "The update is signed without the version and platform it was released for, so it cannot be "
    "tied to a release";

// The fields of a trusted comment written as minisign does: "name:value" parts separated by
// tabs ("timestamp:1700000000\tfile:x.tar.gz\tversion:0.2.0\tplatform:linux-x86_64-portable").
struct SignedFields {
  std::optional<std::string> version;
  std::optional<std::string> platform;
};

[[nodiscard]] SignedFields read_signed_fields(std::string_view trusted_comment);

// The trusted comment the release tool writes.
[[nodiscard]] std::string signed_comment(std::int64_t timestamp, std::string_view file_name,
                                         std::string_view version, std::string_view platform);

// Fails with kReleaseNotNamed when the comment lacks the version or the platform field, and
// when it names another version (compared as semantic versions, build part included) or a
// platform outside `release.platforms`:
//   "The update is signed as version {signed}, but was offered as version {announced}"
//   "The update is signed for platform {signed}, but this client needs {keys joined by " or "}"
[[nodiscard]] Result<void> check_signed_release(std::string_view trusted_comment, const ReleaseIdentity& release);

// Fails unless `release.version` is newer than `installed_version` (semantic versions):
//   "The update is signed as version {version}, which is not newer than the installed version {installed}"
[[nodiscard]] Result<void> check_newer_release(const ReleaseIdentity& release, std::string_view installed_version);

// verify_minisign, then check_signed_release.
[[nodiscard]] Result<void> verify_release(std::string_view public_key_base64, std::string_view signature_base64,
                                          std::span<const std::uint8_t> data, const ReleaseIdentity& release);

}  // namespace lumenote::updater
