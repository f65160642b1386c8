// Running a program and waiting for it, for the few steps that need another program (touch,
// pkexec, dpkg). Blocks the calling thread; never run it on the UI thread.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/base/start_environment.h"

namespace lumenote {

// Runs `arguments` (the program's absolute path first) with `environment` alone (callers pass
// start_environment()) and waits for it: its exit status, 128 + the signal's number when a
// signal ended it, or why it could not start. Once `stop` is requested the program is sent
// SIGTERM and waited for.
[[nodiscard]] Result<int> run_and_wait(const std::vector<std::string>& arguments, const Environment& environment,
                                       std::stop_token stop = {});

}  // namespace lumenote
