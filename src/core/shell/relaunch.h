// Starting the program again after "plugin:process|restart" (and after an update replaced it):
// which program to start, with the arguments of the current run. On macOS the running program
// sits in an application bundle (X.app/Contents/MacOS/<name>) whose Info.plist names the
// program to start, so an update that renamed it still relaunches the new one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/start_environment.h"

namespace lumenote::shell {

// Reads "CFBundleExecutable" from an Info.plist file (XML or binary); nothing when the file
// cannot be read or the entry is missing or not a string.
[[nodiscard]] std::optional<std::string> read_bundle_executable(const std::string& info_plist);

using BundleExecutableReader = std::function<std::optional<std::string>(const std::string&)>;

// The program to start: inside a bundle (".../Contents/MacOS/<program>"), the program that
// Contents/Info.plist names in the same MacOS folder; otherwise `running_executable` itself.
[[nodiscard]] std::string relaunch_program(std::string_view running_executable,
                                           const BundleExecutableReader& read_plist = read_bundle_executable);

// The running program's path and its arguments without the program name (Linux /proc).
[[nodiscard]] std::string running_executable();
[[nodiscard]] std::vector<std::string> running_arguments();

// Starts `program` with `arguments` and `environment` alone (the client passes
// start_environment(), never what it set for itself) as a process of its own, in a session of
// its own; the caller then exits.
Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments,
                            const Environment& environment);

}  // namespace lumenote::shell
