// Composition root. Builds the compiled-in configuration on its own thread, wires the command
// bridge and answers one page call the way the window will. The window shell itself (GTK 4 +
// WebKitGTK) is the next piece to be wired in here; until then the program reports what it
// would open and what the bridge answers, and exits.
#include <cstdio>
#include <future>
#include <string>

#include "core/bridge/access_policy.h"
#include "core/bridge/dispatch.h"
#include "core/config/config_thread.h"

namespace {

using namespace lumenote;

// Sends one call through the access check and the handler, as a page at `address` in the
// window "main" would, and returns what the page would receive.
std::string call_as_page(const config::ShellConfig& config, const bridge::CommandContext& context,
                         const std::string& name, const std::string& address) {
  std::promise<bridge::Settlement> answer;
  auto settled = answer.get_future();
  bridge::CommandCall call{name, nlohmann::json::object(),
                           {std::string(config::kMainWindowLabel), std::string(config::kMainWindowLabel),
                            bridge::classify_page(address, config.own_schemes)},
                           bridge::Responder(name, [&answer](bridge::Settlement s) { answer.set_value(std::move(s)); })};
  const auto decision = bridge::check_page_access(config.capability, call.name, call.caller.window_label,
                                                  call.caller.webview_label, call.caller.origin);
  if (const auto* refused = std::get_if<bridge::AccessRefused>(&decision)) {
    call.responder.reject(refused->message);
  } else if (!bridge::dispatch_command(call, context)) {
    call.responder.reject(bridge::not_found_message(call.name));
  }
  const auto result = settled.get();
  return (result.kind == bridge::Settlement::Kind::value ? "value " : "error ") + result.json;
}

}  // namespace

int main() {
  const auto settings = config::compiled_settings();
  const auto shell_config =
      config::build_config_or_exit([&settings] { return config::build_shell_config(settings); });

  bridge::SharedState state;
  bridge::TaskRuntime tasks(2);
  const bridge::CommandContext context{shell_config.identity.version, &state, &tasks,
                                       bridge::unavailable_note_extractor(),
                                       bridge::unavailable_dropped_image_reader()};

  const auto& window = shell_config.windows.front();
  std::printf("%s %s (%s)\n", shell_config.identity.product_name.c_str(),
              shell_config.identity.version.c_str(), shell_config.identity.identifier.c_str());
  std::printf("window \"%s\": %dx%d (min %dx%d), loads %s\n", window.label.c_str(),
              window.inner_size.width, window.inner_size.height, window.min_inner_size.width,
              window.min_inner_size.height, window.address.c_str());
  std::printf("updater endpoint: %s\n", shell_config.updater.endpoints.front().c_str());
  const auto& start = shell_config.addresses.start_address;
  std::printf("desktop_runtime_info from %s -> %s\n", start.c_str(),
              call_as_page(shell_config, context, "desktop_runtime_info", start).c_str());
  std::printf("plugin:window|set_title from %s -> %s\n", start.c_str(),
              call_as_page(shell_config, context, "plugin:window|set_title", start).c_str());
  const std::string other = "https://elsewhere.example.net/";
  std::printf("desktop_runtime_info from %s -> %s\n", other.c_str(),
              call_as_page(shell_config, context, "desktop_runtime_info", other).c_str());
  return 0;
}
