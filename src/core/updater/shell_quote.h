// Texts for running the app replacement with administrator rights: POSIX shell quoting, the
// one shell command that swaps the installed folder for the new one, and the AppleScript that
// asks macOS for administrator rights to run such a command. Pure functions, any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumenote::updater {

// `text` as one single-quoted shell word in which every character is literal; a single quote
// inside becomes '\'' (end quote, escaped quote, reopen). The empty text gives ''. A shell word
// cannot hold a NUL byte, and paths never contain one.
[[nodiscard]] std::string shell_quote(std::string_view text);

// One POSIX shell command doing what replace_installed does, for /bin/sh -c under pkexec:
//   mv installed backup, then mv extracted installed, then rm -rf backup.
// If the first move fails, whatever it left at `backup` is removed and the command fails with
// the app in place. If the second move fails, whatever it left at `installed` (mv across file
// systems copies) is removed and the backup is moved back before the command fails. Every
// path is quoted with shell_quote and follows "--", so no path is read as an option. `backup`
// must not exist beforehand: mv into an existing folder would move the app inside it.
[[nodiscard]] std::string admin_replace_command(const std::filesystem::path& installed,
                                                const std::filesystem::path& extracted,
                                                const std::filesystem::path& backup);

// The AppleScript source that runs `shell_command` with administrator rights on macOS:
//   do shell script "<shell_command>" with administrator privileges
// with backslashes and double quotes escaped for the AppleScript string literal; any other
// character, a line break included, is literal inside such a literal.
[[nodiscard]] std::string applescript_do_shell_script(std::string_view shell_command);

}  // namespace lumenote::updater
