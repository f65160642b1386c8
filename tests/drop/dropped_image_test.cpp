/*
 * Exercises the path from a drop to its image text: handle_drop_event records the dropped paths in
 * a DropAuthorization at the clock's time, and read_dropped_image spends that record to open,
 * check and encode one file. Most cases run on a fixture that pairs real files in a scratch folder
 * with a clock moved by hand, so age limits are hit to the nanosecond. Outcomes are compared as
 * whole strings, either the JSON text or one of the refusal messages, which also pins down the
 * check that fires first. The drop has to come before the read, and a further read needs a new
 * drop, whether the first succeeded or failed.
 */
#include "core/drop/dropped_image.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "core/base/base64.h"
#include "drop/fake_clock.h"

namespace lumenote::drop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_view_literals;
using testing::FakeClock;

// The eight signature bytes alone are enough to count as a PNG here; signature.png holds nothing
// else.
const std::string kPng = "\x89PNG\r\n\x1A\n";
const std::string kJpeg = "\xFF\xD8\xFF\xE0";

class DroppedImageTest : public ::testing::Test {
 protected:
  // The process id and a random number keep test processes that run at the same time out of each
  // other's folder, which TearDown deletes whole.
  fs::path root = fs::temp_directory_path() / ("lumenote-drop-" + std::to_string(getpid()) + "-" +
                                               std::to_string(std::random_device{}()));
  DropAuthorization authorization;
  FakeClock clock;

  void SetUp() override { fs::create_directories(root); }
  void TearDown() override { fs::remove_all(root); }

  [[nodiscard]] std::string p(const std::string& name) const { return (root / name).string(); }
  void write(const std::string& name, std::string_view bytes) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement.
    // write_sized relies on that when it resizes the file straight afterwards. An existing file is
    // truncated first.
    std::ofstream(root / name, std::ios::binary) << bytes;
  }
  // A file of `size` bytes that starts with `head`; the rest is a hole, so no disk is used.
  void write_sized(const std::string& name, std::string_view head, std::uintmax_t size) const {
    write(name, head);
    fs::resize_file(root / name, size);
  }

  // Drops `dropped`, lets `age` pass, then reads `asked` (the dropped path by default).
  Result<std::string> drop_and_read(const std::string& dropped, std::chrono::nanoseconds age = 0ns,
                                    const std::string* asked = nullptr) {
    // Drops again on every call, so one test can read several times although a drop allows a
    // single read.
    handle_drop_event(authorization, Dropped{{dropped}, {0, 0}}, clock);
    clock.advance(age);
    return read_dropped_image(authorization, asked ? *asked : dropped, clock);
  }
};

// Builds the expected text with the serializer and encoder from the program's own headers, so a
// change in the JSON layout would not show up here. WritesTheResultText compares against literal
// text for that.
std::string image_json(std::string name, std::string type, std::string_view bytes) {
  return json::to_json(DroppedImage{std::move(name), std::move(type), base64::encode(bytes)});
}

TEST_F(DroppedImageTest, RefusesAtTheFirstFailingStepAndReadsImagesByTheirSignature) {
  const std::string png = kPng + "IHDR and the rest";
  write("image.png", png);
  write("photo.jpg", png);  // the bytes decide the type, the name stays
  write("real.jpeg", kJpeg);
  fs::create_symlink(root / "real.jpeg", root / "shortcut.png");
  fs::create_symlink(root / "nowhere.png", root / "broken.png");
  fs::create_directory(root / "folder.png");
  // Opening a pipe for reading normally blocks until something opens it for writing, so a reader
  // that opened it plainly would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(p("pipe.png").c_str(), 0600), 0);
  write("signature.png", kPng);
  // The four bytes after RIFF are a length field. It is absurd here and the file is still
  // accepted, so the type rests on RIFF and WEBP alone.
  write("tiny.webp", "RIFF\xFF\xFF\xFF\xFFWEBP"sv);
  // One byte short of the 12 that the signature needs. The sv suffix matters: a plain literal
  // would end at the first zero byte and leave just "RIFF".
  write("short.webp", "RIFF\0\0\0\0WEB"sv);
  write("wave.webp", "RIFF\0\0\0\0WAVEfmt "sv);
  write("two.jpg", "\xFF\xD8");
  write("anim.gif", "GIF89a\x01\x00\x01\x00"sv);
  write("empty.png", "");
  write_sized("limit.png", kPng, kMaxDroppedImageBytes + 1);
  write_sized("zeros.png", "", kMaxDroppedImageBytes + 1);  // too large is told before the type
  // These bytes are not valid UTF-8 and could not stand in JSON text, so the result carries the
  // name "reference-image" while the file is still read by its real path.
  write(std::string("\xFF\xFEname.png"), png);

  struct Case {
    std::string path;
    std::string expected;  // the message, or the result text
    std::chrono::nanoseconds age = 0ns;
  };
  // An age of exactly 10 s is still accepted and one nanosecond more is refused. A link gives its
  // own name but the type of its target: shortcut.png is reported as image/jpeg.
  const Case cases[] = {
      {p("image.png"), image_json("image.png", "image/png", png)},
      {p("image.png"), image_json("image.png", "image/png", png), 10s},
      {p("image.png"), std::string(kNotJustDroppedMessage), 10s + 1ns},
      {p("missing.png"), std::string(kNotJustDroppedMessage), 11s},  // age before anything on disk
      {p("missing.png"), std::string(kUnreadableMessage)},
      {p("broken.png"), std::string(kUnreadableMessage)},
      {p("image.png/inside"), std::string(kUnreadableMessage)},
      {p("folder.png"), std::string(kNotAFileMessage)},
      {p("pipe.png"), std::string(kNotAFileMessage)},  // and the open does not wait for a writer
      {"/", std::string(kNotAFileMessage)},
      {"/dev/null", std::string(kNotAFileMessage)},
      {p("limit.png"), std::string(kTooLargeMessage)},
      {p("zeros.png"), std::string(kTooLargeMessage)},
      {p("signature.png"), image_json("signature.png", "image/png", kPng)},
      {p("tiny.webp"), image_json("tiny.webp", "image/webp", "RIFF\xFF\xFF\xFF\xFFWEBP"sv)},
      {p("short.webp"), std::string(kUnsupportedTypeMessage)},
      {p("wave.webp"), std::string(kUnsupportedTypeMessage)},
      {p("two.jpg"), std::string(kUnsupportedTypeMessage)},
      {p("anim.gif"), std::string(kUnsupportedTypeMessage)},
      {p("empty.png"), std::string(kUnsupportedTypeMessage)},
      {p("photo.jpg"), image_json("photo.jpg", "image/png", png)},
      {p("shortcut.png"), image_json("shortcut.png", "image/jpeg", kJpeg)},
      {p("\xFF\xFEname.png"), image_json("reference-image", "image/png", png)},
      {p("folder.png") + "/../image.png", image_json("image.png", "image/png", png)},
  };
  // The clock is not reset between rows. Ages do not add up, because each row drops anew at the
  // current time before its own age passes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " after " + std::to_string(c.age.count()) + " ns");
    const auto outcome = drop_and_read(c.path, c.age);
    EXPECT_EQ(outcome ? *outcome : outcome.error(), c.expected);
    // Whatever the outcome, the drag allowed this one read only.
    const auto again = read_dropped_image(authorization, c.path, clock);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kNotJustDroppedMessage);
  }
}

// Spellings are compared after "//" and "/./" are tidied away, but ".." is kept, since with a
// symbolic link in the path "folder/.." need not lead back to where it started. The table above
// shows that a path dropped with ".." in it can be read under that same spelling.
TEST_F(DroppedImageTest, ReadsOnlyAPathThatWasDroppedAsTheSamePath) {
  write("image.png", kPng);
  const auto outcome = read_dropped_image(authorization, p("image.png"), clock);  // never dropped
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kNotJustDroppedMessage);

  const std::string same = root.string() + "//./image.png";
  EXPECT_TRUE(drop_and_read(p("image.png"), 0ns, &same));
  const std::string other = p("folder/../image.png");
  const auto unresolved = drop_and_read(p("image.png"), 0ns, &other);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), kNotJustDroppedMessage);
}

TEST_F(DroppedImageTest, ASocketIsNotAFileEvenThoughItCannotBeOpened) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = p("socket.png");
  // Strictly less leaves room for a closing zero byte, which the zeroed address already holds.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  // Binding is what creates the socket's entry in the folder. Opening such an entry fails, so the
  // expected message cannot come from inspecting an opened descriptor.
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const auto outcome = drop_and_read(path);
  close(fd);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kNotAFileMessage);
}

TEST_F(DroppedImageTest, WithoutReadPermissionAFileIsUnreadableAndAFolderIsNoFile) {
  write("locked.png", kPng);
  fs::create_directory(root / "locked-folder");
  fs::permissions(root / "locked.png", fs::perms::none);
  fs::permissions(root / "locked-folder", fs::perms::none);
  // A successful read gives "read", which equals neither message, so the child then exits with 1.
  // It exits with 2 if it could not give up root. The group is changed before the user, because a
  // process that has left root may no longer change its group.
  const auto message = [this](const std::string& name) {
    const auto outcome = drop_and_read(p(name));
    return outcome ? std::string("read") : outcome.error();
  };
  // Permissions do not bind the superuser, so a child that is not one does the reads.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
        const bool as_expected = message("locked.png") == kUnreadableMessage &&
                                 message("locked-folder") == kNotAFileMessage;
        std::_Exit(as_expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The authorization is spent by the attempt, not by success, so a page cannot keep asking until a
// file appears.
TEST_F(DroppedImageTest, ASecondReadIsRefusedEvenWhenTheFirstFailed) {
  const auto first = drop_and_read(p("later.png"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), kUnreadableMessage);
  write("later.png", kPng);  // the file is there now, the authorization is not
  const auto second = read_dropped_image(authorization, p("later.png"), clock);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kNotJustDroppedMessage);
}

TEST_F(DroppedImageTest, WritesTheResultText) {
  write("tiny.png", kPng);
  EXPECT_EQ(drop_and_read(p("tiny.png")).value(),
            R"({"name":"tiny.png","content_type":"image/png","data_base64":"iVBORw0KGgo="})");
  write("a\"quote\n.png", kPng);
  EXPECT_EQ(drop_and_read(p("a\"quote\n.png")).value(),
            R"({"name":"a\"quote\n.png","content_type":"image/png","data_base64":"iVBORw0KGgo="})");
}

TEST_F(DroppedImageTest, AcceptsExactlyTheSizeLimit) {
  write_sized("limit.png", kPng, kMaxDroppedImageBytes);
  const auto outcome = drop_and_read(p("limit.png"));
  ASSERT_TRUE(outcome) << outcome.error();
  const std::string head = R"({"name":"limit.png","content_type":"image/png","data_base64":")";
  // The 2 stands for the closing quote and brace after the data.
  EXPECT_EQ(outcome->size(), head.size() + base64::encoded_size(kMaxDroppedImageBytes) + 2);
  // Alone, the signature encodes to "iVBORw0KGgo=". Here a zero byte follows it and completes the
  // group of three, so an A takes the place of the padding.
  EXPECT_TRUE(outcome->starts_with(head + "iVBORw0KGgoAAAA"));
  EXPECT_TRUE(outcome->ends_with("AAAAAA==\"}"));  // 10 MiB is one byte past a multiple of 3
}

// The read after fstat takes at most one byte past the limit. A file that grows between the two
// is made deterministic by growing it after opening and fstat and before read_open_file, which
// is the reader's own second half.
TEST_F(DroppedImageTest, AFileThatGrowsAfterFstatIsReadUpToTheLimitOnly) {
  struct Case {
    std::uintmax_t size_at_fstat;
    std::uintmax_t size_at_read;
    std::optional<std::string_view> message;
  };
  const Case cases[] = {
      {kMaxDroppedImageBytes, kMaxDroppedImageBytes + 1, kTooLargeMessage},
      {100, kMaxDroppedImageBytes + 1, kTooLargeMessage},
      {100, kMaxDroppedImageBytes, std::nullopt},  // grew, but not past the limit
      {100, 300, std::nullopt},
      {300, 100, std::nullopt},  // shrank
      {kMaxDroppedImageBytes + 1, kMaxDroppedImageBytes + 1, kTooLargeMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size_at_fstat) + " -> " + std::to_string(c.size_at_read));
    // Starts each row from a fresh file, since write truncates what the previous row left.
    write_sized("growing.png", kPng, c.size_at_fstat);
    const int fd = open(p("growing.png").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat status {};
    ASSERT_EQ(fstat(fd, &status), 0);
    // The descriptor stays open on the same file, so the read below sees the new size while it is
    // handed the old one.
    fs::resize_file(root / "growing.png", c.size_at_read);
    const auto read = read_open_file(fd, static_cast<std::uint64_t>(status.st_size));
    close(fd);
    if (c.message) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *c.message);
    } else {
      ASSERT_TRUE(read);
      // The size given by fstat does not decide the result: 100 growing to 300 yields 300 bytes,
      // and 300 shrinking to 100 yields 100, with no stale tail.
      EXPECT_EQ(read->bytes().size(), c.size_at_read);
      EXPECT_EQ(std::memcmp(read->bytes().data(), kPng.data(), kPng.size()), 0);
    }
  }
}

TEST_F(DroppedImageTest, ConcurrentReadsOfOneDropHaveOneWinner) {
  write("image.png", kPng);
  handle_drop_event(authorization, Dropped{{p("image.png")}, {0, 0}}, clock);
  constexpr int kThreads = 8;
  // Holds the threads until all eight have arrived, so that their reads overlap as closely as
  // possible.
  std::latch start(kThreads);
  // Starts as failures with a text of their own, so a slot that was never filled counts as no
  // winner and also fails the message check. Each thread writes its own element, so no lock is
  // needed, and the results are read after the joins.
  std::vector<Result<std::string>> outcomes(kThreads, fail("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      outcomes[static_cast<std::size_t>(i)] = read_dropped_image(authorization, p("image.png"), clock);
    });
  }
  for (auto& thread : threads) thread.join();
  int winners = 0;
  for (const auto& outcome : outcomes) {
    if (outcome) {
      ++winners;
      EXPECT_EQ(*outcome, image_json("image.png", "image/png", kPng));
    } else {
      EXPECT_EQ(outcome.error(), kNotJustDroppedMessage);
    }
  }
  EXPECT_EQ(winners, 1);
}

// A trailing "/" or "/." is ignored, but "..", "." and "/" name no file and get the fallback. So
// does "\xC3(", where a lead byte is not followed by the continuation byte that UTF-8 requires.
TEST(DroppedImageName, IsTheFinalSegmentWhenItNamesAFile) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/b.png", "b.png"},       {"b.png", "b.png"},          {"./b.png", "b.png"},
      {"/a/b.png/", "b.png"},      {"/a/b.png/.", "b.png"},     {"/a/图片 1.png", "图片 1.png"},
      {"/", "reference-image"},    {"/a/..", "reference-image"}, {".", "reference-image"},
      {"", "reference-image"},     {"/a/\xC3(.png", "reference-image"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(dropped_image_name(path), name) << path;
}

TEST(DroppedImageReader, TakesTheAuthorizationFromTheSharedState) {
  const fs::path file = fs::temp_directory_path() / ("lumenote-drop-reader-" + std::to_string(getpid()) + ".png");
  std::ofstream(file, std::ios::binary) << kPng;
  auto clock = std::make_shared<FakeClock>();
  const auto reader = dropped_image_reader(clock);

  bridge::SharedState empty;  // nothing registered: nothing can have been dropped
  const auto unregistered = reader->read(file.string(), empty);
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error(), kNotJustDroppedMessage);

  bridge::SharedState state;
  auto authorization = std::make_shared<DropAuthorization>();
  // The test keeps its own pointer to the registered object, so the drop recorded below is the one
  // the reader finds through the state.
  state.put(authorization);
  handle_drop_event(*authorization, Dropped{{file.string()}, {0, 0}}, *clock);
  const auto outcome = reader->read(file.string(), state);
  // Removed before the assertions, since a failing ASSERT leaves the test at once and there is no
  // fixture here to clean up.
  fs::remove(file);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, image_json(file.filename().string(), "image/png", kPng));
  // The count runs from the start of the test, so it also shows that the read with nothing
  // registered was refused without asking the clock.
  EXPECT_EQ(clock->reads, 2);  // the drop and the read
}

}  // namespace
}  // namespace lumenote::drop
