/*
 * Turns the arguments into a single action and builds the texts for --version, --help and a
 * refused line. Reading prints nothing: a refusal carries its translated reason in the result,
 * ready for refusal_text to wrap with the program's name and a hint.
 */
#include "core/shell/command_line.h"

#include "core/base/translate.h"

namespace lumenote::shell {
namespace {

// Fills the one "%s" of a translated pattern.
std::string fill(const char* pattern, std::string_view value) {
  std::string text(pattern);
  // Only the first "%s" is replaced; a pattern without one comes back as it is, and a "%s" inside
  // `value` stays literal.
  if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

CommandLine read_command_line(std::span<const std::string_view> arguments, std::string_view apply_update_option) {
  if (arguments.empty()) return {};
  if (arguments.front() == apply_update_option) return {CommandLine::Action::apply_update, {}};
  const auto refuse = [](std::string reason) { return CommandLine{CommandLine::Action::refuse, std::move(reason)}; };
  CommandLine wanted;
  // The loop reads on after a match, so "--help --bogus" is refused rather than answered with the
  // help.
  for (const auto argument : arguments) {
    CommandLine::Action action;
    if (argument == "--help" || argument == "-h") {
      action = CommandLine::Action::help;
    } else if (argument == "--version") {
      action = CommandLine::Action::version;
    } else if (argument.starts_with('-') && argument.size() > 1) {
      // A lone "-" and an empty argument do not reach this branch; they are refused as unexpected
      // arguments.
      return refuse(fill(i18n::tr("unknown option %s"), argument));
    } else {
      return refuse(fill(i18n::tr("unexpected argument %s"), argument));
    }
    // Help wins over the version, as with most programs.
    if (wanted.action != CommandLine::Action::help) wanted.action = action;
  }
  return wanted;
}

std::string version_text(std::string_view product_name, std::string_view version) {
  return std::string(product_name) + " " + std::string(version);
}

std::string refusal_text(std::string_view program, std::string_view refusal) {
  return std::string(program) + ": " + std::string(refusal) + "\n" +
         fill(i18n::tr("Run '%s --help' to see the options."), program) + "\n";
}

std::string help_text(std::string_view program, std::string_view product_name) {
  std::string text = fill(i18n::tr("Usage: %s [OPTION]"), program) + "\n\n";
  text += fill(i18n::tr("Opens the %s window."), product_name) + "\n\n";
  text += std::string(i18n::tr("Options:")) + "\n";
  // Both option columns are 17 characters wide, so the descriptions line up.
  text += "  -h, --help     " + std::string(i18n::tr("show this help and exit")) + "\n";
  text += "      --version  " + std::string(i18n::tr("show the version and exit")) + "\n";
  return text;
}

}  // namespace lumenote::shell
