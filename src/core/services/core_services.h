// The built-in services that need no toolkit: app, event, fs, path, process, resources.
// Their commands, arguments and errors are listed in docs/services.md.
//
// Threads: commands arrive on the bridge's thread; the fs commands are answered from a worker
// of the fs service's own, one call at a time in arrival order.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/bridge/router.h"
#include "core/bridge/web_views.h"
#include "core/config/shell_config.h"
#include "core/files/allowed_paths.h"
#include "core/services/event_hub.h"

namespace lumenote::services {

// What the process service asks of the shell: end the event loop with the relaunch marked.
class ShellControl {
 public:
  virtual ~ShellControl() = default;
  virtual void request_relaunch() = 0;
};

// Where the well-known folders are; taken from the environment by default, injected by tests.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
[[nodiscard]] EnvironmentLookup process_environment();

struct CoreServiceDeps {
  const config::ShellConfig* config = nullptr;
  std::string shell_version;  // the shell runtime's own version text
  std::string bundle_type;    // how the program was packaged ("deb", ...); empty: not packaged
  std::shared_ptr<files::AllowedPaths> allowed_paths;
  std::shared_ptr<bridge::WebViews> web_views;
  std::shared_ptr<EventHub> events;
  std::shared_ptr<ShellControl> shell;
  EnvironmentLookup environment = process_environment();
  std::string executable_dir;  // folder of the running program (the "executable" and "resource" folders)
};

void register_core_services(bridge::Router& router, const CoreServiceDeps& deps);

}  // namespace lumenote::services
