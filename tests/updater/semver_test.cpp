/*
 * Checks parse_semver, to_string and compare against tables of version texts. Valid text must
 * split into the expected parts and be written back byte for byte, and invalid text must give one
 * exact error message. Ordering is tested on parsed versions, in both directions, and includes
 * build metadata, so it is stricter than plain precedence. The parts of a version carry
 * identifiers as text, which is what lets leading zeros in build metadata survive.
 */
#include "core/updater/semver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace lumenote::updater {
namespace {

TEST(SemVer, ParsesValidTextIntoPartsAndWritesItBackUnchanged) {
  struct Case {
    std::string_view text;
    SemVer expected;
  };
  // The largest 64-bit number, 18446744073709551615, must still be accepted; the refusal table
  // below starts one higher, at 18446744073709551616.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Each expected value lists major, minor, patch, pre-release identifiers and build identifiers,
  // in that order. A hyphen after the first one belongs to an identifier, as in "x-y-z", and a
  // hyphen after '+' belongs to the build part. "0a" may start with a zero because it is not
  // purely numeric, and "001" may because it is build metadata.
  const Case cases[] = {
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"1.2.3", {1, 2, 3, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"18446744073709551615.0.18446744073709551615", {kMax, 0, kMax, {}, {}}},
      {"1.2.3-alpha.1", {1, 2, 3, {"alpha", "1"}, {}}},
      {"1.2.3-0", {1, 2, 3, {"0"}, {}}},
      {"1.2.3-0a.-.x-y-z.--", {1, 2, 3, {"0a", "-", "x-y-z", "--"}, {}}},
      {"1.2.3+b1", {1, 2, 3, {}, {"b1"}}},
      {"1.2.3+001.0000", {1, 2, 3, {}, {"001", "0000"}}},
      {"1.2.3-rc.1+b.2", {1, 2, 3, {"rc", "1"}, {"b", "2"}}},
      {"1.0.0-x+y-z.-", {1, 0, 0, {"x"}, {"y-z", "-"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto version = parse_semver(c.text);
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(version->major, c.expected.major);
    EXPECT_EQ(version->minor, c.expected.minor);
    EXPECT_EQ(version->patch, c.expected.patch);
    EXPECT_EQ(version->pre, c.expected.pre);
    EXPECT_EQ(version->build, c.expected.build);
    // Written back from the parts, the version must match the input exactly, so parsing may not
    // normalise anything, not even the build identifiers "001" and "0000".
    EXPECT_EQ(to_string(*version), c.text);
  }
}

TEST(SemVer, RefusesTextThatIsNotStrictlyASemanticVersionAndSaysWhy) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Positions count from 0. For an empty identifier the position is where it should have begun: in
  // "1.2.3-a..b" that is 8, the second dot of the pair. Printable ASCII is quoted as a character,
  // while control and non-ASCII bytes appear in hex, so a stray newline reads as byte 0x0A.
  const Case cases[] = {
      {"", "empty version"},
      {"1", "version \"1\" has no minor version"},
      {"1.2", "version \"1.2\" has no patch version"},
      {"1.2.", "empty patch version in \"1.2.\""},
      {"1..3", "unexpected character '.' at position 2 in version \"1..3\""},
      {"1.2.x", "unexpected character 'x' at position 4 in version \"1.2.x\""},
      {"1.2.3.4", "unexpected character '.' at position 5 in version \"1.2.3.4\""},
      {"v1.2.3", "unexpected character 'v' at position 0 in version \"v1.2.3\""},
      {" 1.2.3", "unexpected character ' ' at position 0 in version \" 1.2.3\""},
      {"1.2.3\n", "unexpected byte 0x0A at position 5 in version \"1.2.3\n\""},
      {"-1.2.3", "unexpected character '-' at position 0 in version \"-1.2.3\""},
      {"01.2.3", "leading zero in major version in \"01.2.3\""},
      {"1.00.3", "leading zero in minor version in \"1.00.3\""},
      {"1.2.03", "leading zero in patch version in \"1.2.03\""},
      {"18446744073709551616.0.0", "major version 18446744073709551616 does not fit in 64 bits"},
      {"0.99999999999999999999.0", "minor version 99999999999999999999 does not fit in 64 bits"},
      {"1.2.3-", "empty pre-release identifier at position 6 in version \"1.2.3-\""},
      {"1.2.3-a..b", "empty pre-release identifier at position 8 in version \"1.2.3-a..b\""},
      {"1.2.3-a.", "empty pre-release identifier at position 8 in version \"1.2.3-a.\""},
      {"1.2.3-01", "leading zero in numeric pre-release identifier \"01\" in version \"1.2.3-01\""},
      {"1.2.3-a_b", "unexpected character '_' at position 7 in version \"1.2.3-a_b\""},
      {"1.2.3-\xC3\xA9", "unexpected byte 0xC3 at position 6 in version \"1.2.3-\xC3\xA9\""},
      {"1.2.3+", "empty build metadata identifier at position 6 in version \"1.2.3+\""},
      {"1.2.3+a..b", "empty build metadata identifier at position 8 in version \"1.2.3+a..b\""},
      {"1.2.3+a+b", "unexpected character '+' at position 7 in version \"1.2.3+a+b\""},
      {"1.2.3+a ", "unexpected character ' ' at position 7 in version \"1.2.3+a \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const auto version = parse_semver(c.text);
    // If a bad text is accepted after all, the failure message shows what it was parsed into.
    ASSERT_FALSE(version) << to_string(*version);
    EXPECT_EQ(version.error(), c.error);
  }
}

TEST(SemVer, OrdersByPrecedenceThenBuildMetadataTheSameWayFromEitherSide) {
  struct Case {
    std::string_view lower;
    std::string_view higher;  // equal to `lower` when `equal` is set
    bool equal = false;
  };
  // Numeric identifiers compare by value and rank below those with letters, which compare in ASCII
  // order, so "Z" is below "a". Build numbers can exceed 64 bits and may have leading zeros, so
  // neither conversion to an integer nor text length alone will do: the 27 characters that spell 1
  // must rank below 23 nines. When values are equal the zeros decide, and "1" comes before "01".
  // The pre-release is settled first, so rc.1+zzz stays below rc.2+aaa.
  const Case cases[] = {
      // Numeric parts, by value rather than by text.
      {"1.0.0", "2.0.0"},
      {"1.9.0", "1.10.0"},
      {"1.2.9", "1.2.10"},
      {"1.99.99", "2.0.0"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
      // A pre-release is below its release but above the previous release.
      {"1.0.0-rc.1", "1.0.0"},
      {"0.9.9", "1.0.0-alpha"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-999", "1.0.0-a"},
      {"1.0.0-Z", "1.0.0-a"},
      {"1.0.0-1a", "1.0.0-a"},
      // Build metadata breaks the ties precedence leaves.
      {"0.1.6", "0.1.6+1"},
      {"1.0.0+b1", "1.0.0+b2"},
      {"1.0.0+2", "1.0.0+10"},
      {"1.0.0+1", "1.0.0+01"},
      {"1.0.0+9", "1.0.0+a"},
      {"1.0.0+b", "1.0.0+b.0"},
      {"1.0.0+000000000000000000000000001", "1.0.0+99999999999999999999999"},
      {"1.0.0+99999999999999999999999", "1.0.0+100000000000000000000000"},
      {"1.0.0-rc.1+zzz", "1.0.0-rc.2+aaa"},
      {"1.0.0-rc.1+b.9", "1.0.0"},
      {"1.0.0+99", "1.0.1"},
      // Equal only when written the same way.
      {"0.1.6", "0.1.6", true},
      {"1.0.0-rc.1+b.2", "1.0.0-rc.1+b.2", true},
      {"1.0.0+000000000000000000000000001", "1.0.0+000000000000000000000000001", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " vs " + std::string(c.higher));
    const auto a = parse_semver(c.lower);
    const auto b = parse_semver(c.higher);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    if (c.equal) {
      // Zero from compare and operator== must agree, otherwise sorting and equality tests would
      // treat the same pair differently.
      EXPECT_EQ(compare(*a, *b), 0);
      EXPECT_TRUE(*a == *b);
    } else {
      // Both directions are checked because a comparison that handles one side specially, such as
      // a missing pre-release, can be right one way and wrong the other.
      EXPECT_LT(compare(*a, *b), 0);
      EXPECT_GT(compare(*b, *a), 0);
      EXPECT_FALSE(*a == *b);
    }
  }
}

}  // namespace
}  // namespace lumenote::updater
