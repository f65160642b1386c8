/*
 * Puts the rules that tie a signature's trusted comment to one release through tables of inputs
 * and expected messages: reading the version and platform fields, comparing them with an offer,
 * and deciding whether a version is newer. These three tests work on plain strings and need no
 * key. The last test signs a buffer with the test key and goes through verify_release, so the
 * signature check and the field check are seen together. Several messages are written out in full
 * here, so new wording in the library needs the same change in these tables.
 */
#include "core/updater/signed_release.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/base64.h"
#include "core/updater/minisign_sign.h"

namespace lumenote::updater {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string rather than an error. Binary mode keeps the
// bytes as they are on disk.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path kKeys = fs::path(LUMENOTE_TEST_DATA_DIR) / "keys";

TEST(SignedRelease, ReadsTheFieldsOfATrustedComment) {
  struct Case {
    std::string comment;
    std::optional<std::string> version;
    std::optional<std::string> platform;
  };
  // Fields are separated by tabs and a name counts only at the start of one, so
  // "file:version:9.9.9" gives no version. Of two version fields the first wins, and "platform:"
  // with nothing after it reads as an empty string, not as absent.
  const Case cases[] = {
      {signed_comment(1700000000, "a.tar.gz", "0.2.0", "linux-x86_64-portable"), "0.2.0", "linux-x86_64-portable"},
      {"timestamp:1700000000\tfile:a.tar.gz\thashed", std::nullopt, std::nullopt},
      {"lumenote 0.2.0", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"version:1.0.0\tversion:9.9.9", "1.0.0", std::nullopt},
      {"platform:\tversion:", "", ""},
      {"file:version:9.9.9", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.comment));
    const auto fields = read_signed_fields(c.comment);
    EXPECT_EQ(fields.version, c.version);
    EXPECT_EQ(fields.platform, c.platform);
  }
}

TEST(SignedRelease, RefusesAnArchiveSignedForAnotherReleaseOrPlatform) {
  // A signature that names either platform key is accepted. The mismatch message lists the keys in
  // this order, joined with "or".
  const ReleaseIdentity offered{"0.2.0", {"linux-x86_64-portable", "linux-x86_64"}};
  struct Case {
    std::string what;
    std::string comment;
    std::string error;  // empty: accepted
  };
  // The build part counts here: 0.2.0+2 is refused against 0.2.0, although semantic versioning
  // gives the two equal precedence. A version that does not parse gets the ordinary mismatch
  // message, with its text quoted as signed.
  const Case cases[] = {
      {"the same release", signed_comment(1, "a", "0.2.0", "linux-x86_64-portable"), ""},
      {"the shorter platform key", signed_comment(1, "a", "0.2.0", "linux-x86_64"), ""},
      {"a signature without the fields", "timestamp:1\tfile:a\thashed", std::string(kReleaseNotNamed)},
      {"plain minisign's comment", "lumenote 0.2.0", std::string(kReleaseNotNamed)},
      {"the version alone", "timestamp:1\tversion:0.2.0", std::string(kReleaseNotNamed)},
      {"the platform alone", "timestamp:1\tplatform:linux-x86_64", std::string(kReleaseNotNamed)},
      {"an older archive offered as newer (rollback)", signed_comment(1, "a", "0.1.5", "linux-x86_64-portable"),
       "The update is signed as version 0.1.5, but was offered as version 0.2.0"},
      {"a build part that differs", signed_comment(1, "a", "0.2.0+2", "linux-x86_64-portable"),
       "The update is signed as version 0.2.0+2, but was offered as version 0.2.0"},
      {"a version that does not parse", signed_comment(1, "a", "latest", "linux-x86_64-portable"),
       "The update is signed as version latest, but was offered as version 0.2.0"},
      {"another architecture", signed_comment(1, "a", "0.2.0", "linux-aarch64-portable"),
       "The update is signed for platform linux-aarch64-portable, but this client needs linux-x86_64-portable or "
       "linux-x86_64"},
      {"the package for a portable install", signed_comment(1, "a", "0.2.0", "linux-x86_64-deb"),
       "The update is signed for platform linux-x86_64-deb, but this client needs linux-x86_64-portable or "
       "linux-x86_64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto checked = check_signed_release(c.comment, offered);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(SignedRelease, OnlyANewerReleaseCountsAsNewer) {
  struct Case {
    std::string offered;
    std::string installed;
    bool newer;
  };
  // Equal versions are not newer, and a pre-release ranks below its release: 0.1.6-rc.1 does not
  // replace 0.1.6, but 0.1.6 replaces 0.1.6-rc.1. An offered version that does not parse is
  // refused with the same message as an older one.
  const Case cases[] = {
      {"0.2.0", "0.1.6", true},   {"0.1.7", "0.1.6", true},  {"1.0.0", "0.9.9", true},
      {"0.1.6", "0.1.6", false},  {"0.1.5", "0.1.6", false}, {"0.1.6-rc.1", "0.1.6", false},
      {"0.1.6", "0.1.6-rc.1", true}, {"latest", "0.1.6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered + " over " + c.installed);
    // The identity carries no platform keys, and the newer rows still pass, so this check rests on
    // the version alone.
    const auto checked = check_newer_release({c.offered, {}}, c.installed);
    EXPECT_EQ(static_cast<bool>(checked), c.newer);
    if (!checked) {
      EXPECT_EQ(checked.error(), "The update is signed as version " + c.offered +
                                     ", which is not newer than the installed version " + c.installed);
    }
  }
}

// The comment is covered by the global signature: editing it to match the offer fails the
// signature, so the binding cannot be rewritten by the server.
TEST(SignedRelease, TheBindingIsCoveredByTheSignature) {
  const auto key = read_minisign_secret_key(read_file(kKeys / "test.key"), std::nullopt);
  ASSERT_TRUE(key) << key.error();
  const std::string pub = base64::encode(read_file(kKeys / "test.pub"));
  const std::vector<std::uint8_t> data(1000, 7);
  const std::string text =
      sign_minisign(*key, data, true, signed_comment(1, "a", "0.1.5", "linux-x86_64-portable"), "untrusted");
  const ReleaseIdentity offered{"0.2.0", {"linux-x86_64-portable"}};
  // This signature is genuine, so the refusal can only come from its signed version differing from
  // the offer.
  const auto refused = verify_release(pub, base64::encode(text), data, offered);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update is signed as version 0.1.5, but was offered as version 0.2.0");

  std::string edited = text;
  // Both strings are 13 characters long, so nothing but the version changes in the text. The
  // edited comment now matches the offer, which leaves the signature as the only ground for
  // refusal.
  edited.replace(edited.find("version:0.1.5"), 13, "version:0.2.0");
  const auto forged = verify_release(pub, base64::encode(edited), data, offered);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), "The signature verification failed");

  // The control case: the same key, data and offer with 0.2.0 signed from the start passes, so
  // neither refusal above is due to the key or the data.
  const std::string right =
      sign_minisign(*key, data, true, signed_comment(1, "a", "0.2.0", "linux-x86_64-portable"), "untrusted");
  EXPECT_TRUE(verify_release(pub, base64::encode(right), data, offered));
}

}  // namespace
}  // namespace lumenote::updater
