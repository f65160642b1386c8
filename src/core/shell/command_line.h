// What the program's command line asks for. The client takes no arguments of its own to run;
// it answers --version and --help (without a display, and without looking for a running
// client), refuses anything else, and keeps the administrator step's mode out of the help.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumenote::shell {

struct CommandLine {
  enum class Action : std::uint8_t { run, version, help, apply_update, refuse };
  Action action = Action::run;
  std::string refusal;  // for refuse: what was wrong, one line, in the user's language
};

// Reads the arguments after the program's name. The administrator step's option
// (`apply_update_option`) is recognised only as the first argument, and everything after it is
// its own.
[[nodiscard]] CommandLine read_command_line(std::span<const std::string_view> arguments,
                                            std::string_view apply_update_option);

// "<product name> <version>", as --version prints it.
[[nodiscard]] std::string version_text(std::string_view product_name, std::string_view version);

// What a refused command line prints: "<program>: <refusal>" and where to find the options.
[[nodiscard]] std::string refusal_text(std::string_view program, std::string_view refusal);

// What --help prints, in the user's language.
[[nodiscard]] std::string help_text(std::string_view program, std::string_view product_name);

// The exit status of a refused command line.
inline constexpr int kUsageExitStatus = 2;

}  // namespace lumenote::shell
