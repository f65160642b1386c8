#include "core/files/allowed_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace lumenote::files {
namespace {

namespace fs = std::filesystem;

TEST(AllowedPaths, NormalizesLexically) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a//b/./c/../d/", "/a/b/d"}, {"/", "/"},         {"//", "/"},      {"/..", "/"},
      {"/a/../../b", "/b"},          {"a/./b/", "a/b"},  {"../a", "../a"}, {"a/..", "."},
      {"", ""},                      {"/a/b/..", "/a"},  {"/中文/./名", "/中文/名"},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(normalize_lexically(path), normal) << path;
}

class AllowedPathsOnDisk : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() /
                  ("lumenote-allowed-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
  void SetUp() override {
    fs::create_directories(root / "dropped" / "inner");
    fs::create_directories(root / "droppedness");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside" / "secret.txt") << "x";
    fs::create_directory_symlink(root / "outside", root / "dropped" / "escape");
    fs::create_directory_symlink(root / "dropped" / "inner", root / "dropped" / "alias");
  }
  void TearDown() override { fs::remove_all(root); }
  std::string p(const std::string& relative) const { return (root / relative).string(); }
};

TEST_F(AllowedPathsOnDisk, StartsEmptyAndGrowsByFilesAndFolders) {
  AllowedPaths allowed;
  EXPECT_FALSE(allowed.allows(p("chosen.png")));
  allowed.allow_file(p("chosen.png"));
  allowed.allow_tree(p("dropped"));

  const std::pair<std::string, bool> cases[] = {
      {p("chosen.png"), true},
      {p("./chosen.png"), true},
      {root.string() + "//chosen.png", true},
      {p("chosen.png2"), false},
      {p("other.png"), false},
      {p("dropped"), true},
      {p("dropped/new-file.txt"), true},
      {p("dropped/inner/deeper/new.txt"), true},
      {p("dropped/alias/new.txt"), true},  // a link that stays inside
      {p("droppedness/file.txt"), false},  // only shares a prefix
      {p("dropped/../outside/secret.txt"), false},
      {p("dropped/inner/../../outside/secret.txt"), false},
      {p("dropped/escape/secret.txt"), false},  // a link that leads outside
      {p("dropped/escape/new.txt"), false},
      {"dropped/new-file.txt", false},  // relative paths are never allowed
      {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(allowed.allows(path), expected) << path;
  EXPECT_EQ(allowed.checked(p("dropped/inner/./x/../y.txt")), p("dropped/inner/y.txt"));
}

}  // namespace
}  // namespace lumenote::files
