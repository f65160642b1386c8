// Ties a signed update to the release it was published as. The release tool writes the version
// and the platform key into the signature's trusted comment, which the global signature covers;
// the updater refuses an archive whose signed version or platform differs from the manifest
// entry it is installing, so a hostile update server cannot serve an older signed archive as
// a newer release (a rollback), nor another platform's. Signatures without those fields (older
// releases, plain minisign) still verify.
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
  std::vector<std::string> platforms;  // the platform keys the entry may carry (one matches)
};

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

// Fails when the comment names another version (compared as semantic versions, build part
// included) or a platform outside `release.platforms`:
//   "The update is signed as version {signed}, but was offered as version {announced}"
//   "The update is signed for platform {signed}, but this client needs {keys joined by " or "}"
[[nodiscard]] Result<void> check_signed_release(std::string_view trusted_comment, const ReleaseIdentity& release);

// verify_minisign, then check_signed_release.
[[nodiscard]] Result<void> verify_release(std::string_view public_key_base64, std::string_view signature_base64,
                                          std::span<const std::uint8_t> data, const ReleaseIdentity& release);

}  // namespace lumenote::updater
