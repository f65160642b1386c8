/*
 * Checks the command line in two steps: a table runs argument lists through the parser and
 * compares the chosen action and refusal reason, then the printed texts are compared byte for
 * byte. The two meet in the reason, which the refusal text wraps with the program name and a hint.
 */
#include "core/shell/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumenote::shell {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, VersionAndHelpAreAnsweredAndAnythingElseIsRefused) {
  struct Row {
    std::vector<std::string_view> arguments;
    Action action;
    std::string refusal;
  };
  // Order does not decide between valid options: help beats version either way round. One bad
  // argument refuses the whole line, so --version followed by --bogus prints no version.
  const Row rows[] = {
      {{}, Action::run, ""},
      {{"--version"}, Action::version, ""},
      {{"--help"}, Action::help, ""},
      {{"-h"}, Action::help, ""},
      {{"--version", "--help"}, Action::help, ""},
      {{"--help", "--version"}, Action::help, ""},
      {{"--verbose"}, Action::refuse, "unknown option --verbose"},
      {{"-v"}, Action::refuse, "unknown option -v"},
      {{"--version", "--bogus"}, Action::refuse, "unknown option --bogus"},
      {{"--version=1"}, Action::refuse, "unknown option --version=1"},
      {{"https://example.com/"}, Action::refuse, "unexpected argument https://example.com/"},
      {{"-"}, Action::refuse, "unexpected argument -"},
      {{""}, Action::refuse, "unexpected argument "},
      // The administrator step's mode: only as the first argument, with arguments of its own.
      {{"--apply-update", "/tmp/a.tar.gz", "sig", "0.2.0"}, Action::apply_update, ""},
      {{"--version", "--apply-update"}, Action::refuse, "unknown option --apply-update"},
  };
  for (const auto& row : rows) {
    const auto read = read_command_line(row.arguments, "--apply-update");
    std::string shown;
    for (const auto argument : row.arguments) shown += std::string(argument) + " ";
    EXPECT_EQ(read.action, row.action) << shown;
    // Compared for accepted rows too, so a reason left behind by a successful read fails here.
    EXPECT_EQ(read.refusal, row.refusal) << shown;
  }
}

TEST(CommandLine, TheTextsItPrints) {
  EXPECT_EQ(version_text("青禾小红书AI生图", "0.1.6"), "青禾小红书AI生图 0.1.6");
  // The refusal brings its own line ends, whereas the version text has none.
  EXPECT_EQ(refusal_text("lumenote-desktop", "unknown option -v"),
            "lumenote-desktop: unknown option -v\nRun 'lumenote-desktop --help' to see the options.\n");
  const auto help = help_text("lumenote-desktop", "青禾小红书AI生图");
  EXPECT_EQ(help,
            "Usage: lumenote-desktop [OPTION]\n\nOpens the 青禾小红书AI生图 window.\n\nOptions:\n"
            "  -h, --help     show this help and exit\n      --version  show the version and exit\n");
  // Keeps the internal mode out of the help even if the expected wording above is edited.
  EXPECT_EQ(help.find("apply"), std::string::npos);
}

}  // namespace
}  // namespace lumenote::shell
