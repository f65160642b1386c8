/*
 * Runs a configuration builder on a thread of its own with a chosen stack size and brings the
 * result back to the caller. build_on_config_thread passes a Job on its own stack to run_job,
 * joins the thread, and only then reads the outcome. Failures come back as a value;
 * build_config_or_exit turns them into a message on stderr and the end of the process.
 */
#include "core/config/config_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace lumenote::config {
namespace {

struct Job {
  const std::function<Result<ShellConfig>()>* build;
  std::optional<Result<ShellConfig>> result;
  std::string exception_text;
};

void* run_job(void* raw) {
  auto* job = static_cast<Job*>(raw);
  // An exception leaving a thread's start function would end the process, so it is carried back as
  // text.
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception& error) {
    job->exception_text = error.what();
  } catch (...) {
    job->exception_text = "unknown exception";
  }
  return nullptr;
}

ConfigThreadError not_created(int code) {
  return {ConfigThreadFailure::thread_not_created,
          std::string("unable to create thread with 8MiB stack: ") + std::strerror(code)};
}

}  // namespace

Result<ShellConfig, ConfigThreadError> build_on_config_thread(
    const std::function<Result<ShellConfig>()>& build, std::size_t stack_size) {
  pthread_attr_t attributes;
  if (const int code = pthread_attr_init(&attributes); code != 0) return fail(not_created(code));
  const int size_code = pthread_attr_setstacksize(&attributes, stack_size);
  Job job{&build, std::nullopt, {}};
  pthread_t thread{};
  // A refused stack size skips the creation and is reported through the same error.
  const int create_code =
      size_code != 0 ? size_code : pthread_create(&thread, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  if (create_code != 0) return fail(not_created(create_code));
  pthread_join(thread, nullptr);

  // No result means the builder threw; a result without a value means it returned an error.
  if (!job.result || !*job.result) {
    const std::string reason = job.result ? job.result->error() : job.exception_text;
    return fail(ConfigThreadError{ConfigThreadFailure::build_failed,
                                  "generated configuration failed during creation: " + reason});
  }
  return std::move(*job.result).value();
}

void exit_fatally(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers, so stderr is flushed beforehand.
  std::_Exit(kFatalExitCode);
}

ShellConfig build_config_or_exit(const std::function<Result<ShellConfig>()>& build,
                                 std::size_t stack_size) {
  auto config = build_on_config_thread(build, stack_size);
  if (!config) exit_fatally(config.error().message);
  return std::move(config).value();
}

}  // namespace lumenote::config
