// Running a program and waiting for it, for the few steps that need another program (touch,
// pkexec, dpkg, dpkg-query). Blocks the calling thread; never run it on the UI thread.
#pragma once

#include <cstddef>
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

struct ProgramOutput {
  int status = 0;      // as run_and_wait gives it
  std::string output;  // everything the program wrote to its standard output
};

// Runs `arguments` like run_and_wait, with standard input and standard error on /dev/null, and
// collects what it writes to standard output. A program that writes more than `limit` bytes is
// ended (SIGKILL) and fails the call: its answer is not what the caller asked for.
[[nodiscard]] Result<ProgramOutput> run_and_read(const std::vector<std::string>& arguments,
                                                 const Environment& environment, std::size_t limit);

}  // namespace lumenote
