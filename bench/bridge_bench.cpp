// Cost of one page call through the access check and the command handler, the way the bridge
// runs every `desktop_runtime_info` call.
#include <benchmark/benchmark.h>

#include "core/bridge/access_policy.h"
#include "core/bridge/dispatch.h"
#include "core/config/shell_config.h"

namespace {

using namespace lumenote;

// Built once, on the first call. Both benchmarks call this before their loops, so building the
// config is never timed.
const config::ShellConfig& shell_config() {
  static const auto config = config::build_shell_config({"https://app.example.com", "com.example.bench", "", "0.1.6"}).value();
  return config;
}

void BM_CheckAndDispatchRuntimeInfo(benchmark::State& state) {
  const auto& config = shell_config();
  // Declared before the context, which keeps pointers to both, so they outlive it.
  bridge::SharedState shared;
  bridge::TaskRuntime tasks(1);
  const bridge::CommandContext context{config.identity.version, &shared, &tasks,
                                       bridge::unavailable_note_extractor(),
                                       bridge::unavailable_dropped_image_reader()};
  const auto origin = bridge::PageOrigin::remote_page(config.addresses.start_address);
  std::size_t answered = 0;
  for (auto _ : state) {
    // A call and its responder are built anew in each iteration, so their construction is part of
    // the measured time.
    bridge::CommandCall call{"desktop_runtime_info", nlohmann::json::object(),
                             {"main", "main", origin, {}},
                             bridge::Responder("desktop_runtime_info", [&](bridge::Settlement s) {
                               answered += s.json.size();
                             })};
    const auto decision = bridge::check_page_access(config.capability, call.name, "main", "main",
                                                    call.caller.origin);
    // The order matters: a refused call short-circuits here and never reaches dispatch_command.
    if (!std::holds_alternative<bridge::AccessGranted>(decision) ||
        !bridge::dispatch_command(call, context)) {
      state.SkipWithError("call was not answered");
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
  }
  benchmark::DoNotOptimize(answered);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckAndDispatchRuntimeInfo);

// Times the check alone, with no call built or dispatched, so the gap to the benchmark above
// covers more than the handler.
void BM_CheckRefusedRemoteCall(benchmark::State& state) {
  const auto& config = shell_config();
  // The host differs from the configured app.example.com; making the origin here keeps that cost
  // out of the loop.
  const auto origin = bridge::PageOrigin::remote_page("https://elsewhere.example.net/login");
  for (auto _ : state) {
    auto decision = bridge::check_page_access(config.capability, "desktop_runtime_info", "main",
                                              "main", origin);
    benchmark::DoNotOptimize(decision);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckRefusedRemoteCall);

}  // namespace

BENCHMARK_MAIN();
