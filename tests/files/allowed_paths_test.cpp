/*
 * Checks path normalization as plain text work, then tries granted and refused paths against a
 * real folder tree with links in it. The fixture builds that tree anew for each test and removes
 * it afterwards. A path counts as writable when it gets a grant and the grant then opens, so a
 * refusal at either step reads the same.
 */
#include "core/files/allowed_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/files/file_access.h"

namespace lumenote::files {
namespace {

namespace fs = std::filesystem;

TEST(AllowedPaths, NormalizesLexically) {
  // In "/a/../../b" the first ".." cancels "a" and the second has nothing left to remove at the
  // root, giving "/b". A relative path keeps a leading "..", and "a/.." becomes "." while the
  // empty path stays empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a//b/./c/../d/", "/a/b/d"}, {"/", "/"},         {"//", "/"},      {"/..", "/"},
      {"/a/../../b", "/b"},          {"a/./b/", "a/b"},  {"../a", "../a"}, {"a/..", "."},
      {"", ""},                      {"/a/b/..", "/a"},  {"/中文/./名", "/中文/名"},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(normalize_lexically(path), normal) << path;
}

class AllowedPathsOnDisk : public ::testing::Test {
 protected:
  // The process id and random number keep runs side by side from sharing a tree, which TearDown
  // would delete under the other.
  fs::path root = fs::temp_directory_path() /
                  ("lumenote-allowed-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
  void SetUp() override {
    fs::create_directories(root / "dropped" / "inner");
    fs::create_directories(root / "droppedness");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside" / "secret.txt") << "x";
    fs::create_directory_symlink(root / "outside", root / "dropped" / "escape");
    // Link text without a leading slash is resolved from the link's own folder, so this leads to
    // "dropped/inner", the same place as "absolute-alias".
    fs::create_directory_symlink("inner", root / "dropped" / "alias");
    fs::create_directory_symlink(root / "dropped" / "inner", root / "dropped" / "absolute-alias");
  }
  void TearDown() override { fs::remove_all(root); }
  std::string p(const std::string& relative) const { return (root / relative).string(); }

  // Whether a write of `path` through the set succeeds, as the file service makes it.
  static bool writable(const AllowedPaths& allowed, const std::string& path) {
    const auto grant = allowed.grant_for(path);
    // Opening creates a missing file, so the rows expected to pass leave new files in the tree.
    return grant && open_for_writing(*grant, {false, false, true, false, 0644}).has_value();
  }
};

TEST_F(AllowedPathsOnDisk, StartsEmptyAndGrowsByFilesAndFolders) {
  AllowedPaths allowed;
  EXPECT_FALSE(writable(allowed, p("chosen.png")));
  // The file does not exist yet and can still be granted, unlike the missing folder below.
  EXPECT_TRUE(allowed.allow_file(p("chosen.png")));
  EXPECT_TRUE(allowed.allow_tree(p("dropped")));
  EXPECT_FALSE(allowed.allow_tree(p("no-such-folder")));
  EXPECT_FALSE(allowed.allow_file("relative.png"));

  const std::pair<std::string, bool> cases[] = {
      {p("chosen.png"), true},
      {p("./chosen.png"), true},
      {root.string() + "//chosen.png", true},
      {p("chosen.png2"), false},
      {p("other.png"), false},
      {p("dropped"), false},  // a folder is never opened for writing
      {p("dropped/new-file.txt"), true},
      {p("dropped/inner/new.txt"), true},
      {p("dropped/inner/deeper/new.txt"), false},  // no such folder, and none is made
      {p("dropped/alias/new.txt"), true},  // a relative link that stays inside
      {p("dropped/absolute-alias/new.txt"), false},  // absolute links are not followed
      {p("droppedness/file.txt"), false},  // only shares a prefix
      {p("dropped/../outside/secret.txt"), false},
      {p("dropped/inner/../../outside/secret.txt"), false},
      {p("dropped/escape/secret.txt"), false},  // a link that leads outside
      {p("dropped/escape/new.txt"), false},
      {"dropped/new-file.txt", false},  // relative paths are never allowed
      {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(writable(allowed, path), expected) << path;
  // A refusal alone would not show that nothing was created through "escape" first.
  EXPECT_FALSE(fs::exists(root / "outside" / "new.txt"));
  // "x" is no real folder; "x/.." cancels out in the text, leaving "inner/y.txt" relative to the
  // granted folder.
  const auto grant = allowed.grant_for(p("dropped/inner/./x/../y.txt"));
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->below, "inner/y.txt");
  EXPECT_FALSE(grant->chosen_file);
  EXPECT_EQ(allowed.grant_for(p("chosen.png"))->below, "chosen.png");
  EXPECT_TRUE(allowed.grant_for(p("chosen.png"))->chosen_file);
}

}  // namespace
}  // namespace lumenote::files
