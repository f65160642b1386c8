// Reading what a program answers: all of its standard output, its exit status, nothing from
// its standard error or our standard input, and no waiting for ever on a program that talks
// too much.
#include "core/base/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumenote {
namespace {

namespace fs = std::filesystem;

TEST(RunAndRead, GivesTheWholeOutputAndTheExitStatus) {
  // More than one pipe buffer (64 KiB) and one read (4 KiB), with bytes of every value.
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  std::string large;
  while (large.size() < 200'000) large += every_byte;
  struct Case {
    std::string what;
    std::vector<std::string> arguments;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"lines", {"/bin/sh", "-c", "printf 'a\\nb\\n'"}, 0, "a\nb\n"},
      {"nothing", {"/bin/true"}, 0, ""},
      {"a failure after output", {"/bin/sh", "-c", "echo listed; exit 3"}, 3, "listed\n"},
      {"standard error is not the answer", {"/bin/sh", "-c", "echo out; echo err >&2"}, 0, "out\n"},
      {"standard input is empty", {"/bin/cat"}, 0, ""},
      {"ended by a signal", {"/bin/sh", "-c", "echo before; kill -TERM $$"}, 128 + 15, "before\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = run_and_read(c.arguments, Environment({"PATH=/bin:/usr/bin"}), 1 << 20);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->status, c.status);
    EXPECT_EQ(read->output, c.output);
  }
  // The large answer from a file, so no shell quoting plays a part.
  const fs::path file = fs::temp_directory_path() / ("lumenote-run-and-read-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << large;
  const auto read = run_and_read({"/bin/cat", file.string()}, Environment(), 1 << 20);
  fs::remove(file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->output.size(), large.size());
  EXPECT_TRUE(read->output == large);
}

TEST(RunAndRead, FailsOnAnAnswerOverTheLimitWithoutWaitingForItsEnd) {
  const auto exact = run_and_read({"/usr/bin/head", "-c", "4096", "/dev/zero"}, Environment(), 4096);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->output.size(), 4096U);
  // `yes` never ends by itself: only ending it returns.
  const auto endless = run_and_read({"/usr/bin/yes"}, Environment(), 100'000);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "/usr/bin/yes wrote more than 100000 bytes");
}

TEST(RunAndRead, FailsForAProgramThatCannotStart) {
  const auto missing = run_and_read({"/nonexistent/dpkg-query", "-L", "x"}, Environment(), 1024);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot start /nonexistent/dpkg-query: No such file or directory");
  const auto none = run_and_read({}, Environment(), 1024);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no program to run");
}

}  // namespace
}  // namespace lumenote
