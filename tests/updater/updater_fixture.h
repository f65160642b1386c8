// Test support for the update service: the page's calls through the bridge, a web view whose
// channel messages are recorded, and loopback HTTPS servers with the tests' certificate.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "core/bridge/router.h"
#include "core/config/shell_config.h"
#include "core/updater/updater_service.h"
#include "support/call_recorder.h"
#include "support/loopback_servers.h"

namespace lumenote::updater::testing_support {

using namespace std::chrono_literals;

// An inline variable is one shared object however many test files include this header.
inline const std::filesystem::path kTlsDir = std::filesystem::path(LUMENOTE_TEST_DATA_DIR) / "tls";

// The certificate is the one context_for() puts into trusted_roots, so an update client built from
// that context accepts these servers. The caller owns the server.
inline std::unique_ptr<lumenote::testing::TlsTestServer> serve(lumenote::testing::Handler handler) {
  return std::make_unique<lumenote::testing::TlsTestServer>(kTlsDir / "cert.pem", kTlsDir / "key.pem",
                                                            std::move(handler));
}

inline std::string address_of(const lumenote::testing::TlsTestServer& server, std::string_view path) {
  return "https://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
}

// The pushes a page would receive, in order; filled from task threads.
class RecordingPusher final : public bridge::PagePusher {
 public:
  void push(const bridge::PageDocument&, std::string text) override {
    const std::lock_guard lock(mutex_);
    pushed_.push_back(std::move(text));
  }
  // Returns a copy made under the lock, so a test can walk the list while task threads go on
  // pushing.
  std::vector<std::string> pushed() {
    const std::lock_guard lock(mutex_);
    return pushed_;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    pushed_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> pushed_;
};

class UpdaterServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the developer's environment would otherwise take the loopback requests.
    // Environment names are case-sensitive here, hence both spellings; the variables stay unset
    // for the rest of the process.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
  }

  [[nodiscard]] UpdaterContext context_for(std::vector<std::string> endpoints) const {
    UpdaterContext context;
    context.settings = {std::move(endpoints), public_key};
    context.current_version = "0.1.6";
    context.platform = [fixed = platform] { return fixed; };
    context.install_location = [location = install_location] { return Result<std::string>(location); };
    context.network.trusted_roots =
        *net::TrustStore::from_pem(lumenote::testing::read_file(kTlsDir / "cert.pem"));
    context.stall_limit = stall_limit;
    return context;
  }

  // One page call from the web view "main", answered by an update service with `endpoints`.
  bridge::Settlement call(const std::string& command, nlohmann::json args,
                          std::vector<std::string> endpoints = {}) {
    router = std::make_unique<bridge::Router>(
        config.capability, bridge::CommandContext{"0.1.6", &state, &tasks, bridge::unavailable_note_extractor(),
                                                  bridge::unavailable_dropped_image_reader()});
    register_updater_service(*router, {context_for(std::move(endpoints)), install, views, &tasks, test_build});
    lumenote::testing::CallRecorder recorder;
    router->handle(recorder.make_call(
        command, std::move(args),
        {"main", "main", bridge::PageOrigin::remote_page("https://app.example.com/login"), {}}));
    const auto settled = recorder.wait_for(1, 60s);
    return settled.empty() ? bridge::Settlement{bridge::Settlement::Kind::error, "\"no answer\""} : settled[0];
  }

  [[nodiscard]] bridge::ResourceTable& resources() const { return views->find("main")->resources; }

  std::string public_key = "cHVibGljIGtleQ==";
  std::string install_location = "/opt/lumenote";
  UpdaterPlatform platform = {"linux", "x86_64", "portable"};
  bool test_build = true;  // the tests sign with the published test key
  std::function<Result<void>(const PendingUpdate&, std::span<const std::uint8_t>)> install;
  std::chrono::milliseconds stall_limit = kStallLimit;
  config::ShellConfig config =
      config::build_shell_config({"https://app.example.com", "com.example.test", "", "0.1.6"}).value();
  bridge::SharedState state;
  bridge::TaskRuntime tasks{4};
  std::shared_ptr<RecordingPusher> pusher = std::make_shared<RecordingPusher>();
  // Declared after pusher, because members are initialized in order and this initializer uses it.
  std::shared_ptr<bridge::WebViews> views = [this] {
    auto made = std::make_shared<bridge::WebViews>();
    made->add("main", "main", pusher);
    return made;
  }();
  // Declared last and so destroyed first, while the state and tasks it was given pointers to still
  // exist.
  std::unique_ptr<bridge::Router> router;
};

}  // namespace lumenote::updater::testing_support
