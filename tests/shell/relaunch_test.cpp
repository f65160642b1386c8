/*
 * Checks which program path relaunch_program returns: inside a .app bundle the one its
 * CFBundleExecutable names, elsewhere the path it was given. The first test lets it read real
 * Info.plist files from a temporary bundle, while the second passes its own lookup function and
 * needs no files.
 */
#include "core/shell/relaunch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace lumenote::shell {
namespace {

namespace fs = std::filesystem;

// The entry goes in unescaped, so it has to be whole XML elements; an empty one still gives a
// well-formed plist.
std::string plist_with(const std::string& entry) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.example.test</string>)" +
         entry + "</dict></plist>\n";
}

TEST(Relaunch, ABundleStartsTheProgramItsInfoPlistNames) {
  const fs::path root = fs::temp_directory_path() /
                        ("lumenote-relaunch-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
  const auto contents = root / "青禾.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  const auto running = (contents / "MacOS" / "old-name").string();
  struct Case {
    std::string what;
    std::optional<std::string> plist;  // nothing: no Info.plist at all
    std::string expected;
  };
  const Case cases[] = {
      {"named program", plist_with("<key>CFBundleExecutable</key><string>new-name</string>"),
       (contents / "MacOS" / "new-name").string()},
      {"entry is not a string", plist_with("<key>CFBundleExecutable</key><integer>3</integer>"), running},
      {"entry missing", plist_with(""), running},
      {"not a property list", "garbage", running},
      {"no Info.plist", std::nullopt, running},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one bundle, so without this the last case would read the "garbage" left by
    // the one before it.
    fs::remove(contents / "Info.plist");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // relaunch_program reads it.
    if (c.plist) std::ofstream(contents / "Info.plist") << *c.plist;
    EXPECT_EQ(relaunch_program(running), c.expected);
  }
  fs::remove_all(root);
}

TEST(Relaunch, OutsideABundleTheRunningProgramStartsAgain) {
  // Answers "other" for whatever it is asked, so a path that comes back unchanged shows the lookup
  // had no say. Of the paths below, /opt/x/MacOS/prog lacks Contents and /opt/Contents/bin/prog
  // lacks MacOS.
  const auto never = [](const std::string&) -> std::optional<std::string> { return "other"; };
  for (const std::string path : {"/usr/bin/lumenote-desktop", "/opt/x/MacOS/prog",
                                 "/opt/Contents/bin/prog", "prog"}) {
    EXPECT_EQ(relaunch_program(path, never), path);
  }
  EXPECT_EQ(relaunch_program("/A.app/Contents/MacOS/prog", never), "/A.app/Contents/MacOS/other");
  EXPECT_FALSE(running_executable().empty());
}

}  // namespace
}  // namespace lumenote::shell
