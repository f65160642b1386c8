// Which signed releases each install path takes, from one table: the client's own install of a
// folder the user owns (check, download and install through the update service, against a
// loopback server) and the administrator step's root side (the apply-update mode). Both must
// refuse a signature that does not name its release, a release offered as another version,
// and another platform's archive; only the root side refuses an older release as itself, which
// the page may ask for with allowDowngrades on an install the user owns.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/base/base64.h"
#include "core/updater/install.h"
#include "core/updater/manifest.h"
#include "core/updater/platform.h"
#include "core/updater/privileged_install.h"
#include "support/release_signing.h"
#include "updater/updater_fixture.h"

namespace lumenote::updater {
namespace {

namespace fs = std::filesystem;
using bridge::Settlement;
using nlohmann::json;
using testing::http_response;
using testing::RecordedRequest;
using testing::ResponseStream;
using testing_support::address_of;
using testing_support::serve;

void write_file(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, mode);
}

// An install root whose program says which release it is.
void install_release(const fs::path& root, const std::string& version) {
  write_file(root / "bin" / "lumenote-desktop", "#!/bin/sh\necho " + version + "\n", fs::perms(0755));
  write_file(root / kInstallMarkerPath, "lumenote-desktop\n");
}

// The update archive of a release, as the release tool packs it.
std::string pack_release(const fs::path& work, const std::string& version) {
  const fs::path stage = work / ("stage-" + version);
  install_release(stage / "lumenote-desktop", version);
  const fs::path archive = work / ("lumenote-desktop-" + version + ".tar.gz");
  const std::string command =
      "tar -czf '" + archive.string() + "' -C '" + stage.string() + "' lumenote-desktop";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return testing::read_file(archive);
}

class ReleaseBinding : public testing_support::UpdaterServiceTest {
 protected:
  void SetUp() override {
    UpdaterServiceTest::SetUp();
    public_key = base64::encode(testing::read_file(testing::kTestKeys / "test.pub"));
    platform = this_platform();
    std::string name = (fs::temp_directory_path() / "lumenote-release-binding-XXXXXX").native();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    work = fs::canonical(name);
    fs::permissions(work, fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(work); }

  // The user's own install: check (allowDowngrades), then download_and_install. The value is
  // the installed program's text afterwards, or the failure's message.
  std::string install_as_user(const std::string& archive, const std::string& signature, const std::string& offered) {
    const fs::path root = work / "user" / "lumenote-desktop";
    fs::remove_all(root.parent_path());
    install_release(root, "0.1.6");
    install_location = root.string();
    install = [root](const PendingUpdate&, std::span<const std::uint8_t> bytes) -> Result<void> {
      InstallOptions options;
      options.temp_root = update_temp_root(root);
      return install_update(bytes, root, options);
    };
    std::unique_ptr<testing::TlsTestServer> server;
    server = serve([&](const RecordedRequest& request, ResponseStream& out) {
      if (request.target == "/latest.json") {
        out.write(http_response(
            200, json({{"version", offered}, {"url", address_of(*server, "/archive")}, {"signature", signature}}).dump()));
      } else {
        out.write(http_response(200, archive));
      }
    });
    const auto checked =
        call("plugin:updater|check", {{"allowDowngrades", true}}, {address_of(*server, "/latest.json")});
    if (checked.kind != Settlement::Kind::value) return "check failed: " + checked.json;
    const auto rid = json::parse(checked.json)["rid"];
    const auto installed =
        call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", {{"__channel", 7}}}});
    if (installed.kind != Settlement::Kind::value) return json::parse(installed.json).get<std::string>();
    return testing::read_file(root / "bin" / "lumenote-desktop");
  }

  // The root side, run by the test itself on an install of its own (as the calling user).
  std::string install_as_administrator(const std::string& archive, const std::string& signature,
                                       const std::string& offered) {
    const fs::path root = work / "admin" / "lumenote-desktop";
    fs::remove_all(root.parent_path());
    install_release(root, "0.1.6");
    write_file(work / "update.tar.gz", archive, fs::perms(0600));
    ApplySettings settings;
    settings.public_key = public_key;
    settings.test_key_allowed = true;
    settings.installed_version = "0.1.6";
    settings.executable = (root / "bin" / "lumenote-desktop").string();
    settings.caller = ::geteuid();
    settings.dpkg_query = {"/bin/false"};  // a package manager that installed nothing
    const std::vector<std::string> arguments = {(work / "update.tar.gz").string(), signature, offered};
    const auto done = apply_update(arguments, settings);
    if (!done) return done.error();
    return testing::read_file(root / "bin" / "lumenote-desktop");
  }

  fs::path work;
};

TEST_F(ReleaseBinding, EachInstallPathTakesOnlyAReleaseSignedAsItselfForThisPlatform) {
  const auto keys = fallback_platform_keys(platform);  // fuller, shorter
  UpdaterPlatform package = platform;
  package.bundle_type = "deb";
  UpdaterPlatform other = platform;
  other.arch = platform.arch == "x86_64" ? "aarch64" : "x86_64";
  const std::string needs = "this client needs " + keys[0] + " or " + keys[1];
  const auto program = [](const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; };
  const auto fields = [](const std::string& version, const std::string& key) {
    return testing::release_comment(version, key);
  };
  struct Case {
    std::string what;
    std::string signed_as;   // the release packed and signed
    std::string comment;     // the signature's trusted comment
    std::string offered;     // the manifest's version, and the administrator step's argument
    std::string as_user;     // the installed program afterwards, or the message
    std::string as_administrator;
  };
  const Case cases[] = {
      {"the release, for this platform", "0.2.0", fields("0.2.0", keys[0]), "0.2.0", program("0.2.0"),
       program("0.2.0")},
      {"the release, for the shorter key", "0.2.0", fields("0.2.0", keys[1]), "0.2.0", program("0.2.0"),
       program("0.2.0")},
      {"no version or platform, offered as 9.9.9", "0.1.5", "timestamp:1700000000\tfile:update.tar.gz", "9.9.9",
       std::string(kReleaseNotNamed), std::string(kReleaseNotNamed)},
      {"a version but no platform", "0.2.0", "timestamp:1700000000\tversion:0.2.0", "0.2.0",
       std::string(kReleaseNotNamed), std::string(kReleaseNotNamed)},
      {"an older release offered as newer (a rollback)", "0.1.5", fields("0.1.5", keys[0]), "0.2.0",
       "The update is signed as version 0.1.5, but was offered as version 0.2.0",
       "The update is signed as version 0.1.5, but was offered as version 0.2.0"},
      {"an older release as itself (a downgrade)", "0.1.5", fields("0.1.5", keys[0]), "0.1.5", program("0.1.5"),
       "The update is signed as version 0.1.5, which is not newer than the installed version 0.1.6"},
      {"another architecture's release", "0.2.0", fields("0.2.0", fallback_platform_keys(other)[0]), "0.2.0",
       "The update is signed for platform " + fallback_platform_keys(other)[0] + ", but " + needs,
       "The update is signed for platform " + fallback_platform_keys(other)[0] + ", but " + needs},
      {"the package, for a portable install", "0.2.0", fields("0.2.0", fallback_platform_keys(package)[0]), "0.2.0",
       "The update is signed for platform " + fallback_platform_keys(package)[0] + ", but " + needs,
       "The update is signed for platform " + fallback_platform_keys(package)[0] + ", but " + needs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = pack_release(work, c.signed_as);
    const std::string signature = base64::encode(testing::minisign_tool_signature(archive, c.comment));
    EXPECT_EQ(install_as_user(archive, signature, c.offered), c.as_user);
    EXPECT_EQ(install_as_administrator(archive, signature, c.offered), c.as_administrator);
  }
}

}  // namespace
}  // namespace lumenote::updater
