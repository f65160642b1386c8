/*
 * Checks the two things a drag notification leads to: an event for the page, with a name and a
 * JSON payload, and write permission for what was dropped. The first test works on values alone,
 * while the second needs real files and folders on disk.
 */
#include "core/drop/drop_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace lumenote::drop {
namespace {

TEST(DropEvents, EachNotificationReachesThePageUnderItsOwnNameWithItsPayload) {
  struct Case {
    DropEvent event;
    std::string_view name;
    std::string_view payload;
  };
  // Quotes inside a path are escaped while non-ASCII text stays as it is, negative coordinates
  // pass through, and leaving, which carries no data, still yields the valid JSON text "null".
  const Case cases[] = {
      {DragEntered{{"/home/u/图.png", "/tmp/a \"b\""}, {120, 48}}, "window:drag-enter",
       R"({"paths":["/home/u/图.png","/tmp/a \"b\""],"position":{"x":120,"y":48}})"},
      {DragMoved{{-3, 7}}, "window:drag-over", R"({"position":{"x":-3,"y":7}})"},
      {Dropped{{}, {0, 0}}, "window:drag-drop", R"({"paths":[],"position":{"x":0,"y":0}})"},
      {DragLeft{}, "window:drag-leave", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_event_name(c.event), c.name);
    EXPECT_EQ(page_event_payload(c.event), c.payload);
  }
}

TEST(DropEvents, ADropAllowsWritingTheDroppedFileOrEverythingBelowTheDroppedFolder) {
  // The process id keeps parallel runs apart; the removal below clears what an earlier run with
  // the same id left behind.
  const auto root = std::filesystem::temp_directory_path() / ("drop-events-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "folder" / "inner");
  std::ofstream(root / "file.png") << "x";
  std::ofstream(root / "other.png") << "x";
  files::AllowedPaths allowed;
  allow_dropped_paths(allowed, std::vector<std::string>{(root / "file.png").string(),
                                                        (root / "folder").string(),
                                                        (root / "gone.png").string()});
  EXPECT_TRUE(allowed.allows((root / "file.png").string()));
  // The file need not exist yet, since being below the dropped folder is enough.
  EXPECT_TRUE(allowed.allows((root / "folder" / "inner" / "new.txt").string()));
  EXPECT_FALSE(allowed.allows((root / "other.png").string()));
  // It was in the drop but never created on disk, so it gains no permission.
  EXPECT_FALSE(allowed.allows((root / "gone.png").string()));
  // Shares the text prefix "folder" with the dropped folder but is a sibling, which a plain prefix
  // comparison would let through.
  EXPECT_FALSE(allowed.allows((root / "folder-b" / "x").string()));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace lumenote::drop
