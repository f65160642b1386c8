// A disk that fills up in the middle of a write: the page's write_file and an update's
// unpacking, each on a small tmpfs in a child process. Whatever fails, the user keeps the old
// file or the old app whole, finds nothing half-made beside it, and is told the disk is full.
#include <gtest/gtest.h>

#include <memory>

#include "core/base/base64.h"
#include "core/bridge/router.h"
#include "core/config/shell_config.h"
#include "core/files/file_access.h"
#include "core/services/core_services.h"
#include "core/updater/install.h"
#include "faults/fault_support.h"
#include "faults/update_archive.h"
#include "support/call_recorder.h"

namespace lumenote {
namespace {

namespace fs = std::filesystem;
using testing::Findings;
using testing::pattern;
using testing::read_whole;
using testing::tree_of;
using testing::write_whole;

// Checks what is left on a 256 KiB disk when a write outgrows it, for a file replacement and for
// an update install. Each test walks a table of rows, and on_small_disk runs the row's body in a
// child: it lays out the old contents, takes a tree_of snapshot, makes the write and compares.
// What is wrong goes into Findings, whose text reaches the parent as the outcome's message. The
// file rows share one Writer signature, so the bridge path and the direct call face the same
// checks.
constexpr std::string_view kDiskSize = "256k";
// The system's text for ENOSPC. It is looked for as a substring, because the page's error arrives
// as JSON and not as the bare text.
constexpr std::string_view kNoSpace = "No space left on device";
// The old file fits easily; the new one alone does not.
constexpr std::size_t kOldSize = 96 * 1024;
// Larger than the entire disk, so the write fails even if the old file's space were freed first. A
// writer that truncated in place would fail as well, but would lose the old bytes, which the test
// would notice.
constexpr std::size_t kNewSize = 300 * 1024;

// A view without a copy, so the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The page's write_file through the bridge, as the fs service answers it: "" when it
// succeeded, else the message the page gets.
std::string page_write_file(const fs::path& granted_folder, const fs::path& path, std::string_view bytes) {
  const auto config =
      config::build_shell_config({"https://app.example.com", "com.example.test", "", "0.1.6"}).value();
  // The config, state and task runtime are declared before the router that is built with them, so
  // they are destroyed after it.
  bridge::SharedState state;
  bridge::TaskRuntime tasks{1};
  bridge::Router router{config.capability,
                        {"0.1.6", &state, &tasks, bridge::unavailable_note_extractor(),
                         bridge::unavailable_dropped_image_reader()}};
  auto allowed = std::make_shared<files::AllowedPaths>();
  // This text does not contain kNoSpace, so a broken setup shows up as a finding and cannot pass
  // for the expected error.
  if (!allowed->allow_tree(granted_folder.string())) return "the folder could not be granted";
  auto views = std::make_shared<bridge::WebViews>();
  struct NoPusher final : bridge::PagePusher {
    void push(const bridge::PageDocument&, std::string) override {}
  };
  // The labels match those of the caller in the call below; pushed messages are dropped, since
  // only the command's answer matters here.
  views->add("main", "main", std::make_shared<NoPusher>());
  services::CoreServiceDeps deps;
  deps.config = &config;
  deps.allowed_paths = allowed;
  deps.web_views = views;
  deps.events = std::make_shared<services::EventHub>(views);
  services::register_core_services(router, deps);
  testing::CallRecorder recorder;
  router.handle(recorder.make_call(
      "plugin:fs|write_file", nlohmann::json{{"path", path.string()}, {"data", base64::encode(bytes)}},
      {"main", "main", bridge::PageOrigin::remote_page("https://app.example.com/login"), {"document-0", 0}}));
  // Waits for the answer instead of reading it at once, as the call may be completed on a task
  // thread.
  const auto settled = recorder.wait_for(1);
  if (settled.empty()) return "no answer";
  if (settled[0].kind == bridge::Settlement::Kind::value) return "";
  return settled[0].json;
}

// replace_file itself: "" when it succeeded, else the error's text.
std::string direct_replace(const fs::path& granted_folder, const fs::path& path, std::string_view bytes) {
  files::AllowedPaths allowed;
  if (!allowed.allow_tree(granted_folder.string())) return "the folder could not be granted";
  const auto grant = allowed.grant_for(path.string());
  if (!grant) return "no grant";
  auto done = files::replace_file(*grant, as_bytes(bytes), {false, true, true, false, 0644});
  if (done) return "";
  // Other kinds of error carry an errno value, which strerror turns into the same wording that
  // kNoSpace holds.
  return done.error().kind == files::FileError::Kind::forbidden ? "forbidden" : std::strerror(done.error().code);
}

using Writer = std::string (*)(const fs::path&, const fs::path&, std::string_view);

TEST(FullDisk, AWriteThatDoesNotFitKeepsTheOldFileWholeAndSaysSo) {
  struct Row {
    const char* what;
    Writer writer;
    bool through_link;  // the name written is a link to the file inside the dropped folder
  };
  const Row rows[] = {
      {"replace_file over a file", direct_replace, false},
      {"the page's write_file over a file", page_write_file, false},
      {"replace_file through a link", direct_replace, true},
      {"the page's write_file through a link", page_write_file, true},
  };
  for (const auto& row : rows) {
    const auto outcome = testing::on_small_disk(kDiskSize, [&](const fs::path& disk) -> std::string {
      Findings found;
      const fs::path dropped = disk / "dropped";
      fs::create_directories(dropped / "inner");
      const std::string old_bytes = pattern(kOldSize, 1);
      write_whole(dropped / "inner/notes.txt", old_bytes);
      // The target is relative to the link's own folder, so it resolves to
      // dropped/inner/notes.txt.
      if (row.through_link) fs::create_symlink("inner/notes.txt", dropped / "notes-link.txt");
      const fs::path written = row.through_link ? dropped / "notes-link.txt" : dropped / "inner/notes.txt";
      const auto before = tree_of(disk);

      // The seed differs from the old file's, so new bytes in the old file would show in the
      // comparison.
      const std::string error = row.writer(dropped, written, pattern(kNewSize, 2));
      found.expect(error.find(kNoSpace) != std::string::npos, "the error names the full disk: \"" + error + "\"");
      found.expect_equal(read_whole(dropped / "inner/notes.txt"), old_bytes, "the old file");
      // Links are compared by target and files by content, so a link replaced by a plain file
      // counts as a change and a leftover temporary file counts as new.
      const auto after = tree_of(disk);
      found.expect(after == before, "nothing else changed or was left:" + testing::tree_difference(before, after));
      return found.text();
    });
    if (outcome.skipped) {
      // FAIL and GTEST_SKIP both return from the test, so the first row that cannot mount ends it;
      // the remaining rows would need the same mount.
      if (testing::fault_mounts_required()) FAIL() << "LUMENOTE_REQUIRE_FAULT_MOUNTS=1: " << outcome.message;
      GTEST_SKIP() << outcome.message;
    }
    EXPECT_TRUE(outcome.passed) << row.what << ":\n" << outcome.message;
  }
}

TEST(FullDisk, AnUpdateLargerThanTheFreeSpaceLeavesTheOldAppAndNothingElse) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
  };
  // The old app takes 64 KiB plus one page for bin, which with 4 KiB pages leaves about 188 KiB.
  // The first row needs 400 KiB; in the second, two files make 180 KiB and the third does not fit;
  // the last row goes over by roughly 2 KiB.
  const Row rows[] = {
      {"one file larger than the free space", {{"bin", "new"}, {"data.bin", pattern(400 * 1024, 3)}}},
      {"many files that add up to more", {{"a.bin", pattern(90 * 1024, 4)},
                                          {"b.bin", pattern(90 * 1024, 5)},
                                          {"c.bin", pattern(90 * 1024, 6)}}},
      // Written in small blocks: the block that meets the end of the disk is written in part.
      {"a file that ends just past the free space", {{"data.bin", pattern(190 * 1024 + 77, 7)}}},
  };
  for (const auto& row : rows) {
    // Built in memory by the parent and seen by the child through the fork, so the archive takes
    // no room on the small disk.
    const auto archive_bytes = testing::app_archive(row.files);
    const auto outcome = testing::on_small_disk(kDiskSize, [&](const fs::path& disk) -> std::string {
      Findings found;
      const fs::path installed = disk / "app";
      fs::create_directories(installed);
      write_whole(installed / "bin", "old app");
      write_whole(installed / "data.bin", pattern(64 * 1024, 8));
      const auto before = tree_of(disk);

      updater::InstallOptions options;
      options.temp_root = updater::update_temp_root(installed);
      const auto done = updater::install_update(archive_bytes, installed, options);
      found.expect(!done, "the install succeeded where it had to fail");
      // The error can be read only when the install failed; a success has already been recorded as
      // a finding.
      if (!done) {
        found.expect(done.error().find(kNoSpace) != std::string::npos,
                     "the error names the full disk: \"" + done.error() + "\"");
      }
      // The snapshot covers the whole disk and not just the app folder, so unpacked files left
      // beside it are found too.
      const auto after = tree_of(disk);
      found.expect(after == before, "the old app alone is there, unchanged:" + testing::tree_difference(before, after));
      return found.text();
    });
    if (outcome.skipped) {
      if (testing::fault_mounts_required()) FAIL() << "LUMENOTE_REQUIRE_FAULT_MOUNTS=1: " << outcome.message;
      GTEST_SKIP() << outcome.message;
    }
    // EXPECT lets the later rows run after one has failed.
    EXPECT_TRUE(outcome.passed) << row.what << ":\n" << outcome.message;
  }
}

}  // namespace
}  // namespace lumenote
