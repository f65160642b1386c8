/*
 * Ties an update archive to the release it was offered as, working from the signature's trusted
 * comment. verify_release checks the signature first and passes on the comment that check returns,
 * so the version and platform compared are signed text. check_newer_release looks only at the
 * announced version, which verify_release must have matched to the signed one for its result to
 * say anything about the archive.
 */
#include "core/updater/signed_release.h"

#include <algorithm>

#include "core/updater/minisign.h"
#include "core/updater/semver.h"

namespace lumenote::updater {

SignedFields read_signed_fields(std::string_view trusted_comment) {
  SignedFields fields;
  while (!trusted_comment.empty()) {
    const auto tab = trusted_comment.find('\t');
    const std::string_view part = trusted_comment.substr(0, tab);
    trusted_comment = tab == std::string_view::npos ? std::string_view() : trusted_comment.substr(tab + 1);
    // Only the first colon splits, so a value may hold more of them; a part without one is
    // skipped.
    const auto colon = part.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = part.substr(0, colon);
    const std::string value(part.substr(colon + 1));
    // A field given twice is read by its first occurrence; a signer never writes two.
    if (name == "version" && !fields.version) fields.version = value;
    if (name == "platform" && !fields.platform) fields.platform = value;
  }
  return fields;
}

std::string signed_comment(std::int64_t timestamp, std::string_view file_name, std::string_view version,
                           std::string_view platform) {
  // The parts go in unescaped, so none may hold a tab: read_signed_fields would take what follows
  // it as another field.
  return "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(file_name) + "\tversion:" +
         std::string(version) + "\tplatform:" + std::string(platform);
}

Result<void> check_signed_release(std::string_view trusted_comment, const ReleaseIdentity& release) {
  const SignedFields fields = read_signed_fields(trusted_comment);
  if (!fields.version || !fields.platform) return fail(std::string(kReleaseNotNamed));
  const auto signed_version = parse_semver(*fields.version);
  const auto announced = parse_semver(release.version);
  // A version that does not parse, on either side, is refused like a mismatch.
  if (!signed_version || !announced || !(*signed_version == *announced)) {
    return fail("The update is signed as version " + *fields.version + ", but was offered as version " +
                release.version);
  }
  // Keys must match exactly, and an empty list refuses every release.
  if (std::find(release.platforms.begin(), release.platforms.end(), *fields.platform) == release.platforms.end()) {
    std::string needed;
    for (const auto& key : release.platforms) needed += (needed.empty() ? "" : " or ") + key;
    return fail("The update is signed for platform " + *fields.platform + ", but this client needs " + needed);
  }
  return {};
}

Result<void> check_newer_release(const ReleaseIdentity& release, std::string_view installed_version) {
  const auto offered = parse_semver(release.version);
  const auto installed = parse_semver(installed_version);
  // An equal version is refused too, but build metadata counts: 1.2.3+b2 passes over 1.2.3+b1.
  if (!offered || !installed || compare(*offered, *installed) <= 0) {
    return fail("The update is signed as version " + release.version +
                ", which is not newer than the installed version " + std::string(installed_version));
  }
  return {};
}

Result<void> verify_release(std::string_view public_key_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> data, const ReleaseIdentity& release) {
  auto comment = verify_minisign(public_key_base64, signature_base64, data);
  if (!comment) return fail(std::move(comment).error());
  return check_signed_release(*comment, release);
}

}  // namespace lumenote::updater
