// Semantic versions (semantic versioning 2.0.0): strict parsing, canonical text and a total
// order, so an installed version can be compared with the one an update feed offers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumenote::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, after "-"
  std::vector<std::string> build;  // build metadata identifiers, after "+"
};

// The whole of `text` as a version; no surrounding white space and no leading "v".
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

// "1.2.3", "1.2.3-alpha.1", "1.2.3+b1", "1.2.3-rc.1+b.2".
[[nodiscard]] std::string to_string(const SemVer& version);

// <0, 0 or >0. Precedence first; build metadata, which precedence ignores, breaks the remaining
// ties so that two versions compare equal only when they are written the same way: numeric
// identifiers by value and then by length ("1" < "01"), numeric below alphanumeric,
// alphanumeric by byte order, and a shorter list below a longer one it begins.
[[nodiscard]] int compare(const SemVer& a, const SemVer& b);

[[nodiscard]] bool operator==(const SemVer& a, const SemVer& b);

}  // namespace lumenote::updater
