// libFuzzer target for semantic versions. The input is up to three versions, one a line.
// Laws: a version that parses prints as exactly the text it came from (the grammar has one
// spelling per version) and that print parses back equal; compare is antisymmetric, is zero
// exactly for equal versions, and is transitive over the versions of one input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/updater/semver.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace updater = lumenote::updater;
using lumenote::fuzz::check;

int sign(int value) { return (value > 0) - (value < 0); }

std::string both(const updater::SemVer& a, const updater::SemVer& b) {
  return updater::to_string(a) + " | " + updater::to_string(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lumenote::fuzz::split(lumenote::fuzz::as_text(data, size), '\n', 3);
  std::vector<updater::SemVer> versions;
  for (const auto part : parts) {
    const auto parsed = updater::parse_semver(part);
    if (!parsed) {
      check(!parsed.error().empty(), "a refused version names its fault", part);
      continue;
    }
    const std::string printed = updater::to_string(*parsed);
    check(printed == part, "a parsed version prints as the text it came from", printed + " | " + std::string(part));
    const auto again = updater::parse_semver(printed);
    check(static_cast<bool>(again), "a printed version parses", printed);
    check(*again == *parsed && updater::compare(*again, *parsed) == 0, "print then parse gives the same version",
          printed);
    versions.push_back(*parsed);
  }
  for (const auto& a : versions) {
    for (const auto& b : versions) {
      const int ab = updater::compare(a, b);
      check(sign(ab) == -sign(updater::compare(b, a)), "compare is antisymmetric", both(a, b));
      check((ab == 0) == (a == b), "compare is zero exactly for equal versions", both(a, b));
      check((ab == 0) == (updater::to_string(a) == updater::to_string(b)),
            "versions compare equal exactly when written the same", both(a, b));
      for (const auto& c : versions) {
        if (ab <= 0 && updater::compare(b, c) <= 0) {
          check(updater::compare(a, c) <= 0, "compare is transitive", both(a, b) + " | " + updater::to_string(c));
        }
      }
    }
  }
  return 0;
}
