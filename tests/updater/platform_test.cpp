#include "core/updater/platform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace lumenote::updater {
namespace {

struct LocationCase {
  std::string_view executable;
  std::optional<std::string_view> location;  // nothing: the extract-path failure
};

void expect_locations(Result<std::string> (*locate)(std::string_view), const LocationCase* begin,
                      const LocationCase* end) {
  for (const auto* c = begin; c != end; ++c) {
    SCOPED_TRACE(testing::PrintToString(std::string(c->executable)));
    const auto location = locate(c->executable);
    if (c->location) {
      ASSERT_TRUE(location) << location.error();
      EXPECT_EQ(*location, *c->location);
    } else {
      ASSERT_FALSE(location) << *location;
      EXPECT_EQ(location.error(), kExtractPathFailure);
    }
  }
}

TEST(UpdaterPlatform, NamesThisBuildAndTheMacBuild) {
  const UpdaterPlatform here = this_platform();
  EXPECT_EQ(here.os, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(here.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(here.arch, "aarch64");
#endif
  EXPECT_EQ(here.bundle_type, "portable");

  const UpdaterPlatform mac = macos_platform();
  EXPECT_EQ(mac.os, "darwin");
  EXPECT_EQ(mac.arch, "aarch64");
  EXPECT_EQ(mac.bundle_type, "app");
}

TEST(UpdaterPlatform, TheLinuxInstallIsTheFolderAboveBinOrTheProgramsOwnFolder) {
  const LocationCase cases[] = {
      {"/opt/lumenote/bin/lumenote-desktop", "/opt/lumenote"},
      {"/home/u/build/src/lumenote-desktop", "/home/u/build/src"},
      // An update replaces the whole folder, so the file system's root is never one.
      {"/bin/x", std::nullopt},
      {"/x", std::nullopt},
      {"/usr/bin/lumenote-desktop", "/usr"},
      {"/opt/lumenote/bin//lumenote-desktop", "/opt/lumenote"},
      {"/opt/lumenote/./bin/lumenote-desktop", "/opt/lumenote"},
      {"/opt/lumenote/bin/lumenote-desktop/", "/opt/lumenote"},
      {"/opt/lumenote/bin/lumenote-desktop///", "/opt/lumenote"},
      // Only a folder named exactly "bin" counts.
      {"/opt/lumenote/sbin/x", "/opt/lumenote/sbin"},
      {"/opt/lumenote/bin2/x", "/opt/lumenote/bin2"},
      {"/opt/lumenote/Bin/x", "/opt/lumenote/Bin"},
      {"/opt/bin/lumenote/x", "/opt/bin/lumenote"},
      {"/opt/lumenote/bin/bin/x", "/opt/lumenote/bin"},
      {"lumenote-desktop", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {"bin/x", std::nullopt},  // no folder above a relative "bin"
  };
  expect_locations(&linux_install_location, std::begin(cases), std::end(cases));
}

TEST(UpdaterPlatform, TheMacBundleIsTwoLevelsAboveContentsMacOsOrTheProgramsFolder) {
  const LocationCase cases[] = {
      {"/Applications/X.app/Contents/MacOS/x", "/Applications/X.app"},
      {"/Applications/X.app/Contents/MacOS/x/", "/Applications/X.app"},
      {"/Users/u/Applications/My App.app/Contents/MacOS/My App", "/Users/u/Applications/My App.app"},
      {"/usr/local/bin/x", "/usr/local/bin"},
      {"/Applications/X.app/Contents/x", "/Applications/X.app/Contents"},
      {"/Applications/X.app/contents/macos/x", "/Applications/X.app/contents/macos"},
      {"/Contents/MacOS/x", std::nullopt},
      {"/x", std::nullopt},
      {"x", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"Contents/MacOS/x", std::nullopt},
  };
  expect_locations(&macos_bundle_location, std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace lumenote::updater
