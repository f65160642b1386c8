// libFuzzer target for reading release manifests and filling in update endpoints. The data is
// both a manifest body and an endpoint text. Parsing, reading, choosing an entry (with and
// without a target) and substituting the endpoint must never crash, whatever they answer, and a
// manifest that reads holds to these laws of choosing:
//  - every key of its platforms, given as the target, finds that key's own entry;
//  - a target it has no key for fails, naming the target;
//  - without a target, the entry is that of the first of the platform's fallback keys it has
//    ("os-arch-bundle", then "os-arch"), and the choice fails when it has neither;
//  - a manifest without platforms gives its single entry whatever the target.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/updater/endpoint.h"
#include "core/updater/manifest.h"
#include "core/updater/platform.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace updater = lumenote::updater;
using lumenote::fuzz::check;
using lumenote::fuzz::touch;

bool same_entry(const updater::PlatformEntry& a, const updater::PlatformEntry& b) {
  return a.url == b.url && a.signature == b.signature;
}

std::string shown_target(const std::optional<std::string>& target) {
  return target ? "target `" + *target + "`" : std::string("no target");
}

// The laws of choose_platform_entry for one target and platform, against the manifest itself.
void check_choice(const updater::ReleaseManifest& manifest, const std::optional<std::string>& target,
                  const updater::UpdaterPlatform& platform, const lumenote::Result<updater::PlatformEntry>& entry) {
  const auto detail = shown_target(target) + " on " + platform.os + "-" + platform.arch + "-" + platform.bundle_type;
  if (!manifest.platforms) {
    if (manifest.single) {
      check(entry && same_entry(*entry, *manifest.single), "a manifest without platforms gives its single entry",
            detail);
    } else {
      check(!entry, "a manifest without platforms or an entry gives none", detail);
    }
    return;
  }
  const auto& platforms = *manifest.platforms;
  if (target) {
    const auto found = platforms.find(*target);
    if (found != platforms.end()) {
      check(entry && same_entry(*entry, found->second), "a key given as the target finds its own entry", detail);
    } else {
      check(!entry && entry.error().find("`" + *target + "`") != std::string::npos,
            "a target the manifest has no key for fails, naming it", detail);
    }
    return;
  }
  for (const auto& key : updater::fallback_platform_keys(platform)) {
    if (const auto found = platforms.find(key); found != platforms.end()) {
      check(entry && same_entry(*entry, found->second), "without a target, the first fallback key present is chosen",
            detail + ", key " + key);
      return;
    }
  }
  check(!entry, "without a target and without a fallback key, the choice fails", detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  volatile std::size_t sink = 0;

  const auto json = updater::parse_manifest_json(input);
  if (json) {
    const auto manifest = updater::read_release_manifest(*json);
    if (manifest) {
      sink = sink + touch(updater::to_string(manifest->version));
      const updater::UpdaterPlatform platforms[] = {updater::macos_platform(), updater::this_platform()};
      for (const auto& platform : platforms) {
        for (const auto& target : {std::optional<std::string>(), std::optional<std::string>("custom"),
                                   std::optional<std::string>("darwin-aarch64")}) {
          const auto entry = updater::choose_platform_entry(*manifest, target, platform);
          sink = sink + (entry ? touch(entry->url) + touch(entry->signature) : touch(entry.error()));
          check_choice(*manifest, target, platform, entry);
        }
      }
      // Every key of the manifest as the target finds its own entry.
      if (manifest->platforms) {
        for (const auto& [key, expected] : *manifest->platforms) {
          const auto entry = updater::choose_platform_entry(*manifest, key, updater::macos_platform());
          sink = sink + (entry ? touch(entry->url) : touch(entry.error()));
          check(entry && same_entry(*entry, expected), "a key given as the target finds its own entry", key);
        }
      }
    } else {
      sink = sink + touch(manifest.error());
    }
  } else {
    sink = sink + touch(json.error());
  }

  sink = sink + touch(updater::encode_version(input));
  const auto endpoint = updater::substitute_endpoint(input, "1.0.0+b1", "darwin", updater::macos_platform());
  sink = sink + (endpoint ? touch(endpoint->href()) : touch(endpoint.error()));
  // The input also as the values put in, into a fixed endpoint.
  const auto filled = updater::substitute_endpoint(
      "https://u.example.com/{{target}}/{{current_version}}?v={{current_version}}&t={{target}}", input, input,
      updater::this_platform());
  sink = sink + (filled ? touch(filled->href()) : touch(filled.error()));
  return 0;
}
