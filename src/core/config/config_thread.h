// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it, ending
// the process with exit code 101 when that fails. Start-up runs nothing else meanwhile.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/config/shell_config.h"

namespace lumenote::config {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
inline constexpr int kFatalExitCode = 101;

enum class ConfigThreadFailure : std::uint8_t { thread_not_created, build_failed };
struct ConfigThreadError {
  ConfigThreadFailure failure;
  std::string message;  // the complete line written before exiting
};

// Runs `build` on a new thread with `stack_size` bytes of stack and returns its result.
[[nodiscard]] Result<ShellConfig, ConfigThreadError> build_on_config_thread(
    const std::function<Result<ShellConfig>()>& build, std::size_t stack_size = kContextStackSize);

// Writes `message` and a line break to standard error and exits with code 101.
[[noreturn]] void exit_fatally(std::string_view message);

// The start-up step: build the configuration on its thread, or end the process.
[[nodiscard]] ShellConfig build_config_or_exit(
    const std::function<Result<ShellConfig>()>& build, std::size_t stack_size = kContextStackSize);

}  // namespace lumenote::config
