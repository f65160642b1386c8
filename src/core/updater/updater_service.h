// The update service ("plugin:updater|..."): the page drives every step. Each command runs as
// a task on the shell's runtime; its records live in the calling web view's resource table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/bridge/router.h"
#include "core/bridge/task_runtime.h"
#include "core/bridge/web_views.h"
#include "core/updater/update_check.h"

namespace lumenote::updater {

struct UpdaterServiceDeps {
  UpdaterContext context;
  // Puts a verified archive in place of the installed application (blocks its task).
  using Install = std::function<Result<void>(const PendingUpdate& update, std::span<const std::uint8_t> archive)>;
  Install install;
  std::shared_ptr<bridge::WebViews> web_views;
  bridge::TaskSpawner* tasks = nullptr;  // outlives the service's tasks
  // A test build may install updates verified with the published test key; any other build
  // that carries that key installs nothing (test_key.h).
  bool test_build = false;
};

// Reads the check's arguments in order: headers (then their syntax), timeout, proxy (then as
// an absolute URL), target, allowDowngrades. Fails with the bridge's argument failure or the
// header and URL messages.
[[nodiscard]] Result<CheckRequest> read_check_request(const bridge::CommandCall& call);

void register_updater_service(bridge::Router& router, UpdaterServiceDeps deps);

}  // namespace lumenote::updater
