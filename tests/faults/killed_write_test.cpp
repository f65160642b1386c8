// The process ends between the steps of a replace (the user quits, the system kills it): the
// file is then exactly the old content or exactly the new, never a mix and never missing.
// A hidden temporary file may stay behind when the end comes before the rename; nothing
// removes such files later, since one of them could be another writer's work in progress.
#include <gtest/gtest.h>

#include "core/files/file_access.h"
#include "faults/fault_support.h"

namespace lumenote::files {
namespace {

namespace fs = std::filesystem;
using testing::pattern;
using testing::read_whole;
using testing::write_whole;

// Ends the process at one step.
struct EndAt final : ReplaceHook {
  explicit EndAt(ReplaceStep at_step) : step(at_step) {}
  void at(ReplaceStep reached) override {
    if (reached == step) ::_exit(0);
  }
  ReplaceStep step;
};

std::string step_name(ReplaceStep step) {
  switch (step) {
    case ReplaceStep::kTempCreated:
      return "temp created";
    case ReplaceStep::kWritten:
      return "written";
    case ReplaceStep::kSynced:
      return "synced";
    case ReplaceStep::kRenamed:
      return "renamed";
  }
  return "?";
}

// Hidden names in `folder` that a replace of `name` may leave: ".<name>.<suffix>".
std::vector<std::string> leftovers(const fs::path& folder, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string seen = entry.path().filename().string();
    if (seen.starts_with("." + name + ".")) found.push_back(seen);
  }
  return found;
}

TEST(KilledWrite, AtEveryStepTheFileIsTheOldOrTheNewContent) {
  struct Row {
    const char* what;
    bool through_link;
    Resolver resolver;
  };
  const Row rows[] = {
      {"a file", false, Resolver::kernel},
      {"a link to a file inside the folder", true, Resolver::kernel},
      {"a link, component walk", true, Resolver::component_walk},
  };
  const std::string old_bytes = pattern(300 * 1024, 11);
  const std::string new_bytes = pattern(280 * 1024, 12);
  for (const auto& row : rows) {
    for (const auto step :
         {ReplaceStep::kTempCreated, ReplaceStep::kWritten, ReplaceStep::kSynced, ReplaceStep::kRenamed}) {
      const std::string where = std::string(row.what) + ", ended at " + step_name(step);
      const fs::path dropped = testing::fresh_scratch("killed-write");
      fs::create_directories(dropped / "inner");
      write_whole(dropped / "inner/notes.txt", old_bytes);
      if (row.through_link) fs::create_symlink("inner/notes.txt", dropped / "notes-link.txt");
      const fs::path written = row.through_link ? dropped / "notes-link.txt" : dropped / "inner/notes.txt";

      const auto outcome = testing::in_child([&]() -> testing::ChildReport {
        AllowedPaths allowed(row.resolver);
        if (!allowed.allow_tree(dropped.string())) return std::string("the folder could not be granted");
        EndAt end(step);
        const auto grant = allowed.grant_for(written.string());
        if (!grant) return std::string("no grant");
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(new_bytes.data()), new_bytes.size());
        auto done = replace_file(*grant, bytes, {false, true, true, false, 0644}, &end);
        return std::string(done ? "the write ended without reaching the step"
                                : std::string("the write failed: ") + std::strerror(done.error().code));
      });
      EXPECT_TRUE(outcome.passed) << where << ": " << outcome.message;
      const std::string now = read_whole(dropped / "inner/notes.txt");
      const bool renamed = step == ReplaceStep::kRenamed;
      EXPECT_EQ(now.size(), renamed ? new_bytes.size() : old_bytes.size()) << where;
      EXPECT_TRUE(now == (renamed ? new_bytes : old_bytes)) << where;
      if (row.through_link) {
        EXPECT_TRUE(fs::is_symlink(dropped / "notes-link.txt")) << where;
        EXPECT_EQ(fs::read_symlink(dropped / "notes-link.txt"), "inner/notes.txt") << where;
      }
      // At most the one temporary file of the ended write, and none once it was renamed.
      EXPECT_LE(leftovers(dropped / "inner", "notes.txt").size(), renamed ? 0U : 1U) << where;
      EXPECT_TRUE(leftovers(dropped, "notes-link.txt").empty()) << where;
      fs::remove_all(dropped);
    }
  }
}

}  // namespace
}  // namespace lumenote::files
