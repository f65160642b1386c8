/*
 * Tests the quoting that lets arbitrary paths pass through a shell command and then through an
 * AppleScript string. Some tests compare the quoted text with literals; others hand it to a real
 * /bin/sh inside a temporary folder and inspect the output, the exit status and the files left
 * behind. The same list of awkward names feeds the direct quoting, the folder swap and the
 * AppleScript tests. Sandbox supplies the folder, and run_shell makes it the working folder before
 * the command starts.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/updater/shell_quote.h"

namespace lumenote::updater {
namespace {

namespace fs = std::filesystem;

// Names meant to break out of a badly quoted shell word.
const std::vector<std::string>& hostile_names() {
  // None of these names contains a '/', so each can serve as a single path component. The ones
  // that call touch would create PWNED in the shell's working folder, which the tests then look
  // for.
  static const std::vector<std::string> names = {
      "plain",
      "with blanks  inside",
      "it's",
      "''",
      "'\\''",
      "double \"quoted\"",
      "back\\slash\\",
      "$(touch PWNED)",
      "`touch PWNED`",
      "${HOME}$PATH",
      "line\nbreak",
      "-rf",
      "--",
      "*",
      "semi;colon && amp | pipe > redirect <",
      "tab\there",
      "# hash",
      "~tilde",
      "青禾 ünïcode",
  };
  return names;
}

// Owns a fresh temporary folder for the length of a scope. Copying is disabled because two owners
// would both delete the same tree.
class Sandbox {
 public:
  Sandbox() {
    std::string name = (fs::temp_directory_path() / "lumenote-quote-test-XXXXXX").native();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and name holds the real
    // path afterwards. On failure root_ stays empty, which is why tests assert on root() before
    // using it.
    if (::mkdtemp(name.data()) != nullptr) root_ = name;
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox() {
    std::error_code error;
    // The overload that takes an error code keeps a failed cleanup from throwing out of the
    // destructor.
    if (!root_.empty()) fs::remove_all(root_, error);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

struct ShellRun {
  int status = -1;  // exit status, -1 when the shell did not exit normally
  std::string output;
};

// Runs `/bin/sh -c command` with `folder` as its working folder, so anything a broken quote
// let the shell create lands in the test's own folder.
ShellRun run_shell(const std::string& command, const fs::path& folder) {
  int pipe_fds[2];
  // Without a pipe nothing is started, and the default status of -1 makes the caller's check fail.
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // The command must not run in any other folder, so a failed chdir ends the child before the
    // shell starts.
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ShellRun run;
  char buffer[4096];
  // The parent closed its write end first, otherwise this loop would never see the end of the
  // output. Reading comes before waitpid because a child that fills the pipe blocks until someone
  // drains it.
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

bool tree_has_entry_named(const fs::path& root, std::string_view name) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Compares the whole file name, so a folder called "$(touch PWNED)app" does not count as a
    // hit; a file created by that command does.
    if (entry.path().filename() == name) return true;
  }
  return false;
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, so a comparison with "old" or "new"
  // also proves that the file is there.
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(ShellQuote, WrapsInSingleQuotesAndSplicesSingleQuotes) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  // Inside single quotes the shell treats every character as itself except the single quote. That
  // one is written by closing the quotes, adding an escaped quote and reopening: it's becomes
  // 'it', then \', then 's'. A lone quote therefore has an empty pair on both sides, and empty
  // text still yields '' so that the argument does not vanish.
  const Case cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"$(x) `y` \"z\" \\", "'$(x) `y` \"z\" \\'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(shell_quote(c.text), c.quoted);
  }
}

TEST(ShellQuote, TheShellReadsEveryCharacterLiterally) {
  const Sandbox sandbox;
  ASSERT_FALSE(sandbox.root().empty());
  for (const auto& name : hostile_names()) {
    SCOPED_TRACE(testing::PrintToString(name));
    // With the format '%s', printf writes its argument unchanged and adds no newline, so the
    // output can be compared byte for byte.
    const auto run = run_shell("printf '%s' " + shell_quote(name), sandbox.root());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, name);
  }
  // The sandbox is shared by the whole loop, so this one check covers every name: nothing was
  // created by a substitution or a redirect.
  EXPECT_TRUE(fs::is_empty(sandbox.root()));
}

// An installed app and an extracted update, each with a marker file telling them apart.
void lay_out(const fs::path& installed, const fs::path& extracted) {
  fs::create_directories(installed / "bin");
  // The temporary stream is closed at the end of the statement, so the content is on disk before a
  // shell command moves the folder.
  std::ofstream(installed / "bin" / "app") << "old";
  fs::create_directories(extracted / "bin");
  std::ofstream(extracted / "bin" / "app") << "new";
}

TEST(ShellQuoteAdminCommand, SwapsFoldersWithHostileNames) {
  for (const auto& name : hostile_names()) {
    SCOPED_TRACE(testing::PrintToString(name));
    const Sandbox sandbox;
    ASSERT_FALSE(sandbox.root().empty());
    // Relative names too, where a leading "-" could pass for an option.
    for (const bool relative : {false, true}) {
      SCOPED_TRACE(relative ? "relative" : "absolute");
      const fs::path base = relative ? fs::path(name) : sandbox.root() / name;
      // The suffix extends the name instead of adding a path level, so the three folders are
      // siblings and a relative one still begins with the awkward text: "-rf" gives "-rfapp",
      // "-rfnew" and "-rfold".
      const fs::path installed = base.native() + "app";
      const fs::path extracted = base.native() + "new";
      const fs::path backup = base.native() + "old";
      // Joining an absolute path onto the root yields that path itself, so the same expressions
      // serve both passes. For relative names the shell reaches the same folders through its
      // working folder.
      lay_out(sandbox.root() / installed, sandbox.root() / extracted);
      const auto run = run_shell(admin_replace_command(installed, extracted, backup), sandbox.root());
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(read_file(sandbox.root() / installed / "bin" / "app"), "new");
      EXPECT_FALSE(fs::exists(sandbox.root() / extracted));
      EXPECT_FALSE(fs::exists(sandbox.root() / backup));
      EXPECT_FALSE(tree_has_entry_named(sandbox.root(), "PWNED"));
      // Clears the result so that the second pass starts from an empty folder and the final check
      // can find any stray file.
      fs::remove_all(sandbox.root() / installed);
    }
    EXPECT_TRUE(fs::is_empty(sandbox.root()));
  }
}

TEST(ShellQuoteAdminCommand, FailsWithTheAppInPlace) {
  struct Case {
    std::string_view what;
    bool with_installed;
    bool with_extracted;
    std::string_view installed_content;
  };
  // In the first row the update is missing, so the app has already gone to the backup when the
  // second move fails, and it has to return. In the second row the first move fails, and the
  // extracted update must stay where it was.
  const Case cases[] = {
      {"second move fails: the app is moved back", true, false, "old"},
      {"nothing installed: nothing moves", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const Sandbox sandbox;
    ASSERT_FALSE(sandbox.root().empty());
    const fs::path installed = sandbox.root() / "it's app";
    const fs::path extracted = sandbox.root() / "new";
    const fs::path backup = sandbox.root() / "old";
    lay_out(installed, extracted);
    if (!c.with_installed) fs::remove_all(installed);
    if (!c.with_extracted) fs::remove_all(extracted);
    const auto run = run_shell(admin_replace_command(installed, extracted, backup), sandbox.root());
    EXPECT_NE(run.status, 0);
    if (c.with_installed) {
      EXPECT_EQ(read_file(installed / "bin" / "app"), c.installed_content);
      EXPECT_EQ(fs::directory_iterator(installed / "bin")->path().filename(), "app");
    } else {
      EXPECT_FALSE(fs::exists(installed));
    }
    EXPECT_EQ(fs::exists(extracted), c.with_extracted);
    EXPECT_FALSE(fs::exists(backup));
  }
}

// Reads back the string literal of `do shell script "..." with administrator privileges`.
std::string applescript_string_content(std::string_view script) {
  constexpr std::string_view kHead = "do shell script \"";
  constexpr std::string_view kTail = "\" with administrator privileges";
  // The size check stops the opening and closing parts from sharing one quote mark, and it runs
  // before the subtraction that would wrap around on a short script.
  if (script.substr(0, kHead.size()) != kHead || script.size() < kHead.size() + kTail.size() ||
      script.substr(script.size() - kTail.size()) != kTail) {
    // ADD_FAILURE is used since the ASSERT macros cannot return from a function that has a result.
    ADD_FAILURE() << "not a do shell script statement: " << script;
    return {};
  }
  const std::string_view literal = script.substr(kHead.size(), script.size() - kHead.size() - kTail.size());
  std::string content;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] == '\\') {
      if (i + 1 == literal.size()) {
        ADD_FAILURE() << "dangling backslash";
        return {};
      }
      content += literal[++i];
    } else {
      if (literal[i] == '"') ADD_FAILURE() << "unescaped double quote ends the literal early";
      content += literal[i];
    }
  }
  return content;
}

TEST(ShellQuoteAppleScript, EscapesBackslashesAndDoubleQuotes) {
  struct Case {
    std::string_view command;
    std::string_view script;
  };
  // Backslashes and double quotes each gain one backslash, and those added for quotes are not
  // doubled again: \" becomes \\\", four characters from two. Single quotes and line breaks pass
  // through unchanged.
  const Case cases[] = {
      {"", R"(do shell script "" with administrator privileges)"},
      {"mv a b", R"(do shell script "mv a b" with administrator privileges)"},
      {R"(echo "hi")", R"(do shell script "echo \"hi\"" with administrator privileges)"},
      {R"(a\b)", R"(do shell script "a\\b" with administrator privileges)"},
      {R"(\")", R"(do shell script "\\\"" with administrator privileges)"},
      {"'it'\\''s'", R"(do shell script "'it'\\''s'" with administrator privileges)"},
      {"line\nbreak", "do shell script \"line\nbreak\" with administrator privileges"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.command)));
    EXPECT_EQ(applescript_do_shell_script(c.command), c.script);
  }
}

TEST(ShellQuoteAppleScript, TheStringLiteralHoldsExactlyTheShellCommand) {
  for (const auto& name : hostile_names()) {
    SCOPED_TRACE(testing::PrintToString(name));
    const std::string command =
        admin_replace_command("/Applications/" + name + ".app", "/tmp/x/" + name, "/tmp/y/current_app");
    // Shell quoting lies inside AppleScript escaping, so removing the outer layer must give back
    // the command exactly. Nothing is executed here.
    EXPECT_EQ(applescript_string_content(applescript_do_shell_script(command)), command);
  }
}

}  // namespace
}  // namespace lumenote::updater
