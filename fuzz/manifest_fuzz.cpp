// libFuzzer target for reading release manifests and filling in update endpoints. The data is
// both a manifest body and an endpoint text. Parsing, reading, choosing an entry (with and
// without a target) and substituting the endpoint must never crash, whatever they answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/updater/endpoint.h"
#include "core/updater/manifest.h"
#include "core/updater/platform.h"

namespace {

namespace updater = lumenote::updater;

// Touches every byte of `text` so that a dangling or short result shows under the sanitizers.
std::size_t touch(std::string_view text) {
  std::size_t sum = 0;
  for (const char c : text) sum += static_cast<unsigned char>(c);
  return sum;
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
        }
      }
      // Every key of the manifest as the target finds its own entry.
      if (manifest->platforms) {
        for (const auto& [key, expected] : *manifest->platforms) {
          const auto entry = updater::choose_platform_entry(*manifest, key, updater::macos_platform());
          sink = sink + (entry ? touch(entry->url) : touch(entry.error()));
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
