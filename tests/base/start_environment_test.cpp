// What the processes the client starts receive: the environment it was started with, or the
// one given, entry for entry, never what the client set for itself later.
#include "core/base/start_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "core/base/child_process.h"
#include "core/shell/relaunch.h"

namespace lumenote {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSetLater = "LUMENOTE_TEST_SET_AFTER_START";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment block a process receives: each entry followed by a NUL.
std::string block_of(const Environment& environment) {
  std::string block;
  for (const auto& entry : environment.entries()) block += entry + '\0';
  return block;
}

TEST(StartEnvironment, IsTheEnvironmentAtTheFirstCallForever) {
  const Environment& saved = start_environment();
  ASSERT_EQ(std::getenv(kSetLater), nullptr);
  ::setenv(kSetLater, "cairo", 1);
  EXPECT_EQ(&start_environment(), &saved);
  EXPECT_FALSE(start_environment().get(kSetLater));
  EXPECT_EQ(Environment::of_this_process().get(kSetLater), "cairo");
  ::unsetenv(kSetLater);
}

TEST(StartEnvironment, ValuesAreFoundByTheirWholeName) {
  const Environment environment({"PATH=/bin", "PA=x", "EMPTY=", "PATH=/usr/bin", "NOVALUE"});
  EXPECT_EQ(environment.get("PATH"), "/bin");
  EXPECT_EQ(environment.get("PA"), "x");
  EXPECT_EQ(environment.get("EMPTY"), "");
  EXPECT_FALSE(environment.get("P"));
  EXPECT_FALSE(environment.get("NOVALUE"));
  EXPECT_FALSE(environment.get(""));
  const auto envp = environment.envp();
  ASSERT_EQ(envp.size(), 6U);
  EXPECT_STREQ(envp[3], "PATH=/usr/bin");
  EXPECT_EQ(envp[5], nullptr);
}

// The helpers that start programs: each runs `sh`, which copies the environment block it was
// started with (/proc/self/environ) to `out`; they return once the copy is complete.
struct Starter {
  const char* name;
  std::function<void(const fs::path& out, const Environment& environment)> start;
};

const Starter kStarters[] = {
    {"run_and_wait",
     [](const fs::path& out, const Environment& environment) {
       const auto status =
           run_and_wait({"/bin/sh", "-c", "/bin/cat /proc/$$/environ > \"$0\"", out.string()}, environment);
       ASSERT_TRUE(status) << status.error();
       EXPECT_EQ(*status, 0);
     }},
    {"run_and_read",
     [](const fs::path& out, const Environment& environment) {
       const auto read = run_and_read({"/bin/sh", "-c", "/bin/cat /proc/$$/environ > \"$0\"", out.string()},
                                      environment, 1024);
       ASSERT_TRUE(read) << read.error();
       EXPECT_EQ(read->status, 0);
     }},
    {"start_detached (relaunch)",
     [](const fs::path& out, const Environment& environment) {
       const auto part = out.string() + ".part";
       ASSERT_TRUE(shell::start_detached(
           "/bin/sh", {"-c", "/bin/cat /proc/$$/environ > \"$0\" && /bin/mv \"$0\" \"$1\"", part, out.string()},
           environment));
       // Not our child to wait for: its copy appears in one step when complete.
       for (int i = 0; i < 1000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
     }},
};

TEST(StartEnvironment, StartedProgramsGetTheEnvironmentGivenAndNothingElse) {
  const fs::path folder = fs::temp_directory_path() / ("lumenote-environment-" + std::to_string(getpid()) + "-" +
                                                       std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  (void)start_environment();
  ::setenv(kSetLater, "cairo", 1);  // as the client sets GSK_RENDERER for itself
  const std::pair<const char*, Environment> environments[] = {
      {"the start environment", start_environment()},
      {"one made here", Environment({"LANG=zh_CN.UTF-8", "NOTE=two words", "EMPTY="})},
      {"none", Environment()},
  };
  int run = 0;
  for (const auto& starter : kStarters) {
    for (const auto& [what, environment] : environments) {
      SCOPED_TRACE(std::string(starter.name) + " with " + what);
      const auto out = folder / std::to_string(run++);
      starter.start(out, environment);
      const auto received = read_file(out);
      EXPECT_EQ(received, block_of(environment));
      EXPECT_EQ(received.find(kSetLater), std::string::npos);
    }
  }
  ::unsetenv(kSetLater);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace lumenote
