#include "core/updater/shell_quote.h"

namespace lumenote::updater {

std::string shell_quote(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string admin_replace_command(const std::filesystem::path& installed,
                                  const std::filesystem::path& extracted,
                                  const std::filesystem::path& backup) {
  const std::string app = shell_quote(installed.native());
  const std::string update = shell_quote(extracted.native());
  const std::string old = shell_quote(backup.native());
  // Grouping with { ...; } keeps the rescue steps tied to the move they rescue; "exit 1" makes
  // the whole command fail even when the rescue itself succeeds. Once the new app is in place
  // the command succeeds even if the old one cannot be removed: the update did happen.
  std::string command;
  command += "mv -f -- " + app + " " + old + " || { rm -rf -- " + old + "; exit 1; }; ";
  command += "mv -f -- " + update + " " + app + " || { rm -rf -- " + app + "; mv -f -- " + old + " " + app +
             "; exit 1; }; ";
  command += "rm -rf -- " + old + "; exit 0";
  return command;
}

std::string applescript_do_shell_script(std::string_view shell_command) {
  std::string script = "do shell script \"";
  for (const char c : shell_command) {
    if (c == '\\' || c == '"') script += '\\';
    script += c;
  }
  script += "\" with administrator privileges";
  return script;
}

}  // namespace lumenote::updater
