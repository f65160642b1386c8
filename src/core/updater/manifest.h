// The release manifest an update server answers with: reading it strictly (duplicate fields
// and wrong types refused, "v" prefixes dropped, the date kept with its offset) and choosing
// the entry of this platform.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/updater/platform.h"
#include "core/updater/rfc3339.h"
#include "core/updater/semver.h"

namespace lumenote::updater {

inline constexpr std::string_view kUrlNotSet = "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureNotSet =
    "the `signature` field was not set on the updater response";

// A manifest body as parsed JSON, with the member paths that occurred more than once in their
// object (the value keeps the last occurrence).
struct ManifestJson {
  nlohmann::json value;
  std::set<std::vector<std::string>> duplicated;
};

// A manifest needs three levels (the manifest, "platforms", an entry); deeper nesting is refused
// before parsing, since the parsed value is copied, printed and freed by recursive code whose
// stack a hostile server could otherwise exhaust with a small body of brackets.
inline constexpr std::size_t kMaxManifestDepth = 64;

// Parses `body` as JSON; fails with the parser's reason (invalid JSON, invalid UTF-8, nesting
// deeper than kMaxManifestDepth).
[[nodiscard]] Result<ManifestJson> parse_manifest_json(std::string_view body);

struct PlatformEntry {
  std::string url;  // an absolute URL, as our parser serializes it
  std::string signature;
};

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Present: a per-platform manifest. Absent: `single` holds the top-level url and signature.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> single;
};

// Reads a parsed manifest; fails with the first fault's message.
[[nodiscard]] Result<ReleaseManifest> read_release_manifest(const ManifestJson& manifest);

// This platform's keys in the order they are looked up: "os-arch-bundle", then "os-arch".
[[nodiscard]] std::vector<std::string> fallback_platform_keys(const UpdaterPlatform& platform);

// The entry to download: the single one, the page's target exactly, or this platform's fuller
// key ("os-arch-bundle") and then its shorter one ("os-arch").
[[nodiscard]] Result<PlatformEntry> choose_platform_entry(const ReleaseManifest& manifest,
                                                          const std::optional<std::string>& target,
                                                          const UpdaterPlatform& platform);

}  // namespace lumenote::updater
