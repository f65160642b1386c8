// Cost of one page call through the access check and the command handler, the way the bridge
// runs every `desktop_runtime_info` call, and with everything the client does natively from
// the relay's message on; and of reading a 14 MB request, with the nesting count that runs
// before the parser on its own.
#include <benchmark/benchmark.h>

#include "core/base/json_nesting.h"
#include "core/bridge/access_policy.h"
#include "core/bridge/dispatch.h"
#include "core/bridge/page_origin.h"
#include "core/bridge/router.h"
#include "core/bridge/transport.h"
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

// The client's own work for one call as the UI process gets it, from the relay's four-line
// text to the reply's JSON text: the split and the key, the request read, the caller judged
// against the committed document, then the check and the command, as the page bridge does.
void BM_RelayMessageToReply(benchmark::State& state) {
  const auto& config = shell_config();
  bridge::SharedState shared;
  bridge::TaskRuntime tasks(1);
  bridge::Router router(config.capability, {config.identity.version, &shared, &tasks,
                                            bridge::unavailable_note_extractor(),
                                            bridge::unavailable_dropped_image_reader()});
  const std::string key(64, 'k');
  const std::string address = config.addresses.start_address;
  const std::string text = key + "\n0123456789abcdef0123456789abcdef\n" + address +
                           "\n{\"cmd\":\"desktop_runtime_info\",\"args\":{}}";
  std::size_t answered = 0;
  for (auto _ : state) {
    const auto message = bridge::split_relay_message(text);
    if (!message || !bridge::keys_equal(message->key, key)) break;
    auto request = bridge::read_bridge_request(message->request);
    auto origin = bridge::judge_caller(message->address, address, config.own_schemes);
    if (!request || !origin) break;
    bridge::CallerInfo caller{"main", "main", std::move(*origin), {std::string(message->document), 1}};
    router.handle({std::move(request->command), std::move(request->arguments), std::move(caller),
                   bridge::Responder("desktop_runtime_info",
                                     [&](bridge::Settlement s) { answered += s.json.size(); })});
  }
  if (answered == 0) state.SkipWithError("the call was not answered");
  benchmark::DoNotOptimize(answered);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelayMessageToReply);

// 14 MB requests: raw bytes (one long base64 string), and a JSON value of many short strings in
// small objects, the most the count has to look at outside strings per byte.
const std::string& large_request(std::int64_t kind) {
  static const std::string bytes = [] {
    std::string payload;
    for (std::size_t i = 0; i < 14'000'000 / 4; ++i) payload += "QUJD";
    return R"({"cmd":"plugin:fs|write","bytes":")" + payload + "\"}";
  }();
  static const std::string values = [] {
    std::string text = R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":[)";
    while (text.size() < 14'000'000) text += R"({"id":12,"tag":"b\"x","on":[true,null]},)";
    text.back() = ']';
    return text + "}}";
  }();
  return kind == 0 ? bytes : values;
}

void BM_NestingCountOf14MBRequest(benchmark::State& state) {
  const auto& text = large_request(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(json::nesting_depth(text, bridge::kMaxRequestDepth));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NestingCountOf14MBRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Read14MBRequest(benchmark::State& state) {
  const auto& text = large_request(state.range(0));
  for (auto _ : state) {
    auto request = bridge::read_bridge_request(text);
    if (!request) {
      state.SkipWithError(request.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Read14MBRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
