/*
 * Checks how the published test key is recognised in a public key setting, and that it is refused
 * unless the caller allows it. The table rebuilds settings from pieces of the real key file, so
 * recognition is tried on the decoded bytes and not just on the file's text. The second test
 * reaches the same refusal through apply_update.
 */
#include "core/updater/test_key.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/base64.h"
#include "core/updater/privileged_install.h"
#include "support/loopback_servers.h"
#include "support/release_signing.h"

namespace lumenote::updater {
namespace {

std::string key_setting(const std::string& comment, const std::string& key_line) {
  return base64::encode(comment + "\n" + key_line + "\n");
}

// The key line of a key file: "Ed", the key identifier, the key bytes.
std::string key_line(const std::string& id, const std::string& key) { return base64::encode("Ed" + id + key); }

TEST(TestKey, IsRecognisedByWhatItDecodesTo) {
  const std::string file = testing::read_file(testing::kTestKeys / "test.pub");
  // Takes what lies between the first and the last newline. With a single newline in the file the
  // length wraps to npos, and the rest of the file is taken.
  const std::string line = file.substr(file.find('\n') + 1, file.rfind('\n') - file.find('\n') - 1);
  const auto bytes = base64::decode(line).value();
  const std::string decoded(bytes.begin(), bytes.end());
  // The offsets mirror key_line: 2 bytes of "Ed", 8 of identifier, then the key.
  const std::string id = decoded.substr(2, 8);
  const std::string key = decoded.substr(10);
  struct Case {
    std::string what;
    std::string setting;
    bool test_key;
  };
  // Either half is enough to be recognised, the identifier or the key bytes; a setting passes as
  // another key only when both differ.
  const Case cases[] = {
      {"the key file as published", base64::encode(file), true},
      {"under another comment line", key_setting("untrusted comment: our release key", line), true},
      {"its bytes under another key identifier", key_setting("c", key_line("12345678", key)), true},
      {"its identifier over other bytes", key_setting("c", key_line(id, std::string(32, 'k'))), true},
      {"another key", key_setting("c", key_line("12345678", std::string(32, 'k'))), false},
      {"no key file at all", "bm90IGEga2V5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_published_test_key(c.setting), c.test_key);
    // Without permission, refusal follows recognition exactly, so a setting that is no key file is
    // not refused here.
    const auto refused = refuse_published_test_key(c.setting, false);
    EXPECT_EQ(static_cast<bool>(refused), !c.test_key);
    if (!refused) {
      EXPECT_EQ(refused.error(), kTestKeyRefusal);
    }
    EXPECT_TRUE(refuse_published_test_key(c.setting, true));
  }
}

// A program built with the test key that is not a test build installs nothing, whatever it is
// given, on the administrator's side too: it refuses before it reads the archive.
TEST(TestKey, AProgramThatIsNotATestBuildInstallsNothingWithIt) {
  ApplySettings settings;
  settings.public_key = base64::encode(testing::read_file(testing::kTestKeys / "test.pub"));
  settings.test_key_allowed = false;
  settings.installed_version = "0.1.6";
  // The executable and the caller are left unset, as the refusal comes before they matter.
  const std::vector<std::string> arguments = {"/nonexistent/update.tar.gz", "c2ln", "0.2.0"};
  const auto done = apply_update(arguments, settings);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), kTestKeyRefusal);
}

}  // namespace
}  // namespace lumenote::updater
