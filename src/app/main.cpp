// Composition root: assembles the client in its start-up order and runs the event loop.
//
// Threads: main() and the event loop run on the process's main thread; the configuration is
// built on a thread of its own with an 8 MiB stack while main() waits; note requests and other
// asynchronous commands run on the task runtime's workers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/compiled_settings.h"
#include "app/embedded_pages.h"
#include "app/window_icon.h"
#include "core/base/js_escape.h"
#include "core/base/start_environment.h"
#include "core/base/translate.h"
#include "core/bridge/router.h"
#include "core/config/config_thread.h"
#include "core/drop/drop_events.h"
#include "core/drop/dropped_image.h"
#include "core/files/allowed_paths.h"
#include "core/notes/note_fetch.h"
#include "core/services/core_services.h"
#include "core/shell/command_line.h"
#include "core/shell/page_recovery.h"
#include "core/shell/relaunch.h"
#include "core/shell/single_instance.h"
#include "core/updater/install.h"
#include "core/updater/privileged_install.h"
#include "core/updater/updater_service.h"
#include "platform/gtk/renderer.h"
#include "platform/gtk/shell.h"

#if LUMENOTE_TEST_TRUST
namespace lumenote::app {
std::string_view test_certificate_pem();
std::string_view test_relay_probe();
std::string_view test_note_root_pem();
}  // namespace lumenote::app
#endif
#if LUMENOTE_BENCH_BODIES
namespace lumenote::app {
std::string_view bench_hop_probe();
}  // namespace lumenote::app
#endif

namespace {

using namespace lumenote;

constexpr std::string_view kShellFailure = "failed to run lumenote desktop shell: ";

[[noreturn]] void fail_shell(std::string_view diagnostic) {
  config::exit_fatally(std::string(kShellFailure) + std::string(diagnostic));
}

#if LUMENOTE_BENCH_BODIES
std::mutex& reply_timings_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<gtk::ReplyTiming>& reply_timings() {
  static std::vector<gtk::ReplyTiming> timings;
  return timings;
}
void write_reply_timings() {
  const std::lock_guard lock(reply_timings_mutex());
  for (const auto& times : reply_timings()) {
    std::fprintf(stderr, "lumenote-bench: reply %lld %lld %lld %lld %zu\n", static_cast<long long>(times.received),
                 static_cast<long long>(times.answering), static_cast<long long>(times.value_made),
                 static_cast<long long>(times.returned), times.bytes);
  }
  std::fflush(stderr);
}
#endif

gtk::ShellOptions shell_options() {
  gtk::ShellOptions options;
  options.developer_tools = LUMENOTE_DEVTOOLS != 0;
  options.icon_theme_location = app::kAppIconResource;
#if LUMENOTE_TEST_TRUST
  options.trusted_certificate_pem = std::string(app::test_certificate_pem());
  // The service is 127.0.0.1; "localhost" on the same server stands for another origin.
  options.trusted_hosts = {"127.0.0.1", "localhost"};
#if LUMENOTE_BENCH_BODIES
  // The benchmark times each hop of a call: the relay's world tells the page when a call passed
  // through it, and the shell writes when it got a call and answered it.
  options.relay_world_test_script = std::string(app::bench_hop_probe());
  // Kept in memory and written as the client ends: writing each at once would slow the calls.
  options.on_reply_timing = [](const gtk::ReplyTiming& times) {
    const std::lock_guard lock(reply_timings_mutex());
    reply_timings().push_back(times);
  };
#else
  // The end-to-end tests' probe; the benchmark's client runs like a release build without it.
  options.relay_world_test_script = "const SERVICE = " +
                                     js::string_literal(LUMENOTE_SERVICE_ORIGIN) + ";\n" +
                                     std::string(app::test_relay_probe());
#endif
  // The tests show with this that the native check refuses pages that have the bridge anyway.
  options.bridge_in_every_document = std::getenv("LUMENOTE_TEST_BRIDGE_IN_EVERY_DOCUMENT") != nullptr;
#endif
  return options;
}

#if LUMENOTE_BENCH_BODIES
// Benchmark builds only. read_dropped_image of "x" answers {"data":"<14,000,000 ASCII
// characters>"}, so a large reply is timed through the whole bridge path (access check,
// dispatch, reply, relay, page); the text is built on the first call, so start-up does not pay
// for it. The file named by LUMENOTE_BENCH_DROPPED_IMAGE is read for real, as if it had just
// been dropped before each read; any other path is refused as nothing was dropped.
class BenchReader final : public bridge::DroppedImageReader {
 public:
  bridge::CommandOutcome read(std::string_view path, const bridge::SharedState& state) override {
    if (path == "x") {
      std::call_once(built_, [this] {
        text_ = "{\"data\":\"";
        text_.append(14'000'000, 'x');
        text_ += "\"}";
      });
      return text_;
    }
    const char* image = std::getenv("LUMENOTE_BENCH_DROPPED_IMAGE");
    if (const auto authorization = state.get<drop::DropAuthorization>();
        authorization && image != nullptr && path == image) {
      const std::string paths[] = {std::string(path)};
      authorization->remember_paths(paths, clock_.now());
    }
    return files_->read(path, state);
  }

 private:
  std::once_flag built_;
  std::string text_;
  drop::SteadyClock clock_;
  std::shared_ptr<bridge::DroppedImageReader> files_ = drop::dropped_image_reader();
};
#endif

std::shared_ptr<bridge::DroppedImageReader> dropped_image_reader() {
#if LUMENOTE_BENCH_BODIES
  return std::make_shared<BenchReader>();
#else
  return drop::dropped_image_reader();  // finds the DropAuthorization in the shared state
#endif
}

std::shared_ptr<bridge::NoteExtractor> note_extractor(std::stop_token stop) {
  notes::NoteFetchSettings settings;
  settings.stop = std::move(stop);
#if LUMENOTE_TEST_TRUST
  // Test builds read note pages from a loopback server holding certificates of the tests'
  // own root for the platform's names.
  // Read when the first note page is fetched, as the release's own roots are.
  settings.trusted_roots = net::TrustStore::deferred(std::string(app::test_note_root_pem()));
  settings.connect_to = {"::127.0.0.1:" + std::to_string(LUMENOTE_TEST_NOTE_PORT)};
#endif
  return notes::public_note_extractor(std::move(settings));
}

// The program as the package manager installed it is updated with a .deb ("deb"); any other
// install root is replaced as a whole ("portable"). Asked on a task thread by the first update
// step that needs it, never during start-up.
updater::UpdaterPlatform updater_platform(const updater::PackageOwnership& ownership) {
  auto platform = updater::this_platform();
  if (ownership.installed_by_dpkg()) platform.bundle_type = "deb";
  return platform;
}

std::vector<std::string> dpkg_query() {
#if LUMENOTE_TEST_TRUST
  // Test builds: the end-to-end tests put a stand-in for dpkg-query in its place.
  if (const char* stand_in = std::getenv("LUMENOTE_TEST_DPKG_QUERY")) return {stand_in};
#endif
  return updater::kDpkgQuery;
}

updater::UpdaterContext updater_context(const config::ShellConfig& config, const std::string& executable,
                                        std::shared_ptr<const updater::PackageOwnership> ownership,
                                        std::stop_token stop) {
  updater::UpdaterContext context;
  context.settings = config.updater;
  context.current_version = config.identity.version;
  context.platform = [ownership] { return updater_platform(*ownership); };
  context.install_location = [executable] {
    return updater::linux_update_root(executable, updater::user_home_folders());
  };
  context.network.stop = std::move(stop);
#if LUMENOTE_TEST_TRUST
  // Test builds ask the loopback service, whose certificate they trust; release builds use
  // the system's trust store.
  context.network.trusted_roots = net::TrustStore::deferred(std::string(app::test_certificate_pem()));
#endif
  return context;
}

std::filesystem::path admin_program() {
#if LUMENOTE_TEST_TRUST
  // Test builds: the end-to-end tests put a stand-in for pkexec in its place.
  if (const char* stand_in = std::getenv("LUMENOTE_TEST_ADMIN_PROGRAM")) return stand_in;
#endif
  return std::filesystem::path(updater::kDefaultAdminProgram);
}

// Puts a verified archive in place of the installed application: recovery of an earlier cut-
// short install, extraction next to it and the swap; when the folder is not this user's to
// change, or the package manager owns it, the installed program does it as administrator.
updater::UpdaterServiceDeps::Install installer(const std::string& executable,
                                              std::shared_ptr<const updater::PackageOwnership> ownership,
                                              std::stop_token stop) {
  return [executable, ownership, stop](const updater::PendingUpdate& update,
                                       std::span<const std::uint8_t> archive) -> Result<void> {
    const bool by_package_manager = ownership->installed_by_dpkg();
    const updater::PrivilegedRequest request{
        admin_program(), executable, update.signature, update.version, update.current_version, stop};
    const auto as_administrator = [request](std::span<const std::uint8_t> bytes) {
      return updater::run_privileged_install(bytes, request);
    };
    if (by_package_manager) return as_administrator(archive);
    const std::filesystem::path installed = update.install_location;
    updater::InstallOptions options;
    options.temp_root = updater::update_temp_root(installed);
    options.administrator = as_administrator;
    options.stop = stop;
    return updater::install_update(archive, installed, options);
  };
}

// `lumenote-desktop --apply-update ...`, run as root by pkexec: verifies and installs an update
// with nothing of the window shell started.
int apply_update_mode(std::span<char* const> arguments) {
  updater::ApplySettings settings;
  settings.public_key = LUMENOTE_UPDATER_PUBLIC_KEY;
  settings.test_key_allowed = LUMENOTE_TEST_KEY_ALLOWED != 0;
  settings.installed_version = LUMENOTE_VERSION;
  settings.executable = shell::running_executable();
  settings.caller = updater::calling_user();
  settings.homes = updater::user_home_folders();
  settings.package = std::string(config::kPackageName);
  const std::vector<std::string> texts(arguments.begin(), arguments.end());
  const auto done = updater::apply_update(texts, settings);
  if (done) return 0;
  std::fprintf(stderr, "%s\n", done.error().c_str());
  return 1;
}

// "plugin:process|restart": the event loop ends, the shell goes away (releasing the
// single-instance socket), then the program starts again and this process exits with 0.
class RelaunchControl final : public services::ShellControl {
 public:
  void request_relaunch() override {
    requested_ = true;
    if (auto* shell = shell_.load()) shell->quit();
  }
  void attach(gtk::Shell* shell) { shell_ = shell; }
  [[nodiscard]] bool requested() const { return requested_; }

 private:
  std::atomic<bool> requested_{false};
  std::atomic<gtk::Shell*> shell_{nullptr};
};

// `executable` is the program's path as it was at start-up: after an update the running
// process's own file has been moved away and removed, and the new release sits at that path.
// The new process starts as this one did, with `environment`, and makes its own choices again.
[[noreturn]] void relaunch(const std::string& executable, const Environment& environment) {
  const auto program = shell::relaunch_program(executable);
  // A start that fails is not reported: there is no window left to report it in.
  (void)shell::start_detached(program, shell::running_arguments(), environment);
  std::exit(0);
}

}  // namespace

// Quit or SIGTERM ends the event loop; the work in flight gets this long to stop before the
// process ends without it.
constexpr std::chrono::milliseconds kStopGrace{1000};

int main(int argc, char** argv) {
  // Before anything sets a variable for this process alone: what the processes it starts get.
  const Environment& environment_at_start = start_environment();
  const auto executable = shell::running_executable();
  i18n::start(executable);
  // Answered before anything of the window or the single-instance socket is touched, so they
  // work without a display and beside a running client.
  const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  const auto command_line = shell::read_command_line(arguments, updater::kApplyUpdateOption);
  switch (command_line.action) {
    case shell::CommandLine::Action::apply_update:
      return apply_update_mode({argv + 2, static_cast<std::size_t>(argc - 2)});
    case shell::CommandLine::Action::version:
      std::printf("%s\n", shell::version_text(config::kProductName, LUMENOTE_VERSION).c_str());
      return 0;
    case shell::CommandLine::Action::help:
      std::printf("%s", shell::help_text(config::kPackageName, config::kProductName).c_str());
      return 0;
    case shell::CommandLine::Action::refuse:
      std::fprintf(stderr, "%s", shell::refusal_text(config::kPackageName, command_line.refusal).c_str());
      return shell::kUsageExitStatus;
    case shell::CommandLine::Action::run:
      break;
  }
  // Shared state registered before the shell is assembled (commands look it up by type): the
  // record of files just dragged onto the window, empty until a drag arrives.
  bridge::SharedState shared_state;
  auto drop_authorization = std::make_shared<drop::DropAuthorization>();
  shared_state.put(drop_authorization);

  const auto shell_config = config::build_config_or_exit(
      [] {
        return config::build_shell_config(app::compiled_settings(),
                                          {app::embedded_pages(), app::window_icon_rgba()});
      });

  // One client per web data folder: a second start brings the running window to the front.
  auto instance = shell::SingleInstance::acquire(
      shell::instance_name(shell_config.identity.identifier, gtk::web_data_dir(shell_config)));
  if (!instance) fail_shell(instance.error());
  if (instance->role() == shell::SingleInstance::Role::secondary) return 0;

  // Before any other thread exists: the choice may set GTK's renderer in the environment.
  [[maybe_unused]] const auto renderer = gtk::choose_window_renderer();
#if LUMENOTE_TEST_TRUST
  std::fprintf(stderr, "lumenote-test: renderer %s\n", gui::describe(renderer).c_str());
#endif

  // Shared by the core services and the window shell: the paths the page may write, and the
  // web views with their pushers and resource tables.
  auto allowed_paths = std::make_shared<files::AllowedPaths>();
  auto web_views = std::make_shared<bridge::WebViews>();

  bridge::TaskRuntime tasks;
  bridge::Router router(shell_config.capability,
                        {shell_config.identity.version, &shared_state, &tasks, note_extractor(tasks.stop_token()),
                         dropped_image_reader()});

  auto events = std::make_shared<services::EventHub>(web_views);
  auto relaunch_control = std::make_shared<RelaunchControl>();
  services::register_core_services(
      router, {&shell_config, gtk::shell_version_text(shell_config.identity.version), LUMENOTE_BUNDLE_TYPE, allowed_paths, web_views,
               events, relaunch_control, services::process_environment(),
               executable.substr(0, executable.rfind('/'))});

  // The window's drags: recorded for read_dropped_image, announced to the page, and a drop
  // lets the page write what was dropped.
  auto options = shell_options();
  options.on_drop_event = [drop_authorization, allowed_paths, events,
                           clock = std::make_shared<drop::SteadyClock>()](const drop::DropEvent& event) {
    drop::handle_drop_event(*drop_authorization, event, *clock);
    if (const auto* dropped = std::get_if<drop::Dropped>(&event)) {
      drop::allow_dropped_paths(*allowed_paths, dropped->paths);
#if LUMENOTE_TEST_TRUST
      std::fprintf(stderr, "lumenote-test: files dropped: %zu\n", dropped->paths.size());
#endif
    }
    events->emit(drop::page_event_name(event), drop::page_event_payload(event));
  };
  // Nothing a document made (event listeners, channels) outlives it.
  options.on_document_committed = [events] {
#if LUMENOTE_TEST_TRUST
    // Test builds report how many listeners the documents before this one left behind.
    std::fprintf(stderr, "lumenote-test: document committed; event listeners kept: %zu\n", events->size());
#endif
    events->drop_gone_documents();
  };
  // A page reloaded after its web process went away hears why, and which of its calls were
  // cut off, as soon as it listens.
  options.on_page_lost = [events, label = shell_config.windows.front().label](const gtk::PageLost& lost) {
    events->drop_gone_documents();
    if (lost.reloading) {
      events->offer(std::string(shell::kPageRestoredEvent), shell::page_restored_payload(lost.loss, lost.interrupted),
                    label, lost.next_generation);
    }
  };
#if LUMENOTE_TEST_TRUST
  options.on_page_keeping = [](const std::string& line) { std::fprintf(stderr, "lumenote-test: %s\n", line.c_str()); };
  // The retry button's test shows what the button does alone.
  options.reconnect = std::getenv("LUMENOTE_TEST_NO_RECONNECT") == nullptr;
  // The tests end a page that leaks long before it could reach a real machine's limit.
  if (const char* limit = std::getenv("LUMENOTE_TEST_MEMORY_LIMIT_MB")) {
    options.memory_limit_mb = static_cast<unsigned>(std::strtoul(limit, nullptr, 10));
  }
  options.on_window_renderer = [](const char* window_renderer) {
    std::fprintf(stderr, "lumenote-test: window renderer %s\n", window_renderer);
  };
#if !LUMENOTE_BENCH_BODIES
  // Looking the icons up costs the window's start; the benchmark's client starts as a release.
  options.on_window_scale = [](const std::string& line) { std::fprintf(stderr, "lumenote-test: %s\n", line.c_str()); };
  options.on_first_frame = [](const std::string& line) { std::fprintf(stderr, "lumenote-test: %s\n", line.c_str()); };
#endif
  // Test builds say what reached the window, so a test tells a push that was dropped from one
  // that was never sent, and a second start that handed over from one that did nothing.
  options.on_menu_item_chosen = [](const std::string& id) {
    std::fprintf(stderr, "lumenote-test: menu item chosen: %s\n", id.c_str());
  };
  options.on_presented_for_later_start = [] {
    std::fprintf(stderr, "lumenote-test: window presented for a later start\n");
  };
#endif
  const auto ownership =
      std::make_shared<const updater::PackageOwnership>(executable, std::string(config::kPackageName), dpkg_query());
  updater::register_updater_service(router, {updater_context(shell_config, executable, ownership, tasks.stop_token()),
                                             installer(executable, ownership, tasks.stop_token()), web_views,
                                             &tasks, LUMENOTE_TEST_KEY_ALLOWED != 0});
  // An install that a crash or power loss cut short is finished or undone before anything else
  // may start another; folders a running install holds (another process's) are left alone.
  tasks.spawn([executable] {
    if (const auto installed = updater::linux_update_root(executable, updater::user_home_folders())) {
      (void)updater::recover_interrupted_install(*installed, updater::update_temp_roots(*installed));
    }
  });

  auto shell = gtk::Shell::create(shell_config, router, std::move(instance).value(), allowed_paths,
                                  web_views, std::move(options));
  if (!shell) fail_shell(shell.error());
  relaunch_control->attach(shell->get());
  const int status = (*shell)->run();
#if LUMENOTE_BENCH_BODIES
  write_reply_timings();
#endif
  // The window is gone: checks, downloads and note fetches stop, no install or password prompt
  // starts, and the process does not wait on work that no page will see.
  const bool settled = tasks.stop(kStopGrace);
  relaunch_control->attach(nullptr);
  shell.value().reset();
  if (relaunch_control->requested()) relaunch(executable, environment_at_start);
  if (!settled) {
    std::fflush(nullptr);
    std::_Exit(status);  // the runtime would join the tasks still running
  }
  return status;
}
