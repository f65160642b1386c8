// The window shell on GTK 4 + WebKitGTK 6.0: the application, the one window with its web
// view and menu, the shell's own scheme, persistent web data, and the page bridge. It only
// adapts: every rule it applies comes from core.
//
// Threads: all of it runs on the GTK main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/bridge/router.h"
#include "core/bridge/web_views.h"
#include "core/config/shell_config.h"
#include "core/drop/drop_authorization.h"
#include "core/files/allowed_paths.h"
#include "core/shell/single_instance.h"
#include "platform/gtk/page_keeper.h"

namespace lumenote::gtk {

struct ShellOptions {
  bool developer_tools = false;
  // Where the application's icon-theme entries are (see register_app_icon); empty for none.
  std::string icon_theme_location;
  // Test builds only: trust this PEM certificate for `trusted_hosts` (loopback test servers).
  std::string trusted_certificate_pem;
  std::vector<std::string> trusted_hosts;
  // Test builds only: an extra script for the relay's isolated world.
  std::string relay_world_test_script;
  // Test builds only: the page-side bridge in every document, not only in those whose address
  // could pass the access check, so tests can show that the native check alone refuses.
  bool bridge_in_every_document = false;
  // Runs on the main thread each time a new top-level document commits in the window (reloads
  // included), after the shell has dropped what the previous document held.
  std::function<void()> on_document_committed;
  // Receives the window's drag notifications (files dragged over and dropped on it).
  std::function<void(const drop::DropEvent&)> on_drop_event;
  // Runs once the window has its renderer, with GTK's type name for it ("GskCairoRenderer", ...).
  std::function<void(const char* renderer)> on_window_renderer;
  // Test builds: told the window's scale factor once the window shows and each time it
  // changes, with the images the application's icon is drawn from at that scale (one line).
  std::function<void(const std::string& line)> on_window_scale;
  // Test builds: told the web view's size at the window's first frame (one line).
  std::function<void(const std::string& line)> on_first_frame;
  // Runs when the web process went away with the page, after the calls it had in flight were
  // answered and before the page is reloaded (see PageKeeper).
  std::function<void(const PageLost&)> on_page_lost;
  // Test builds: told each thing the window does to keep its page (one line each).
  std::function<void(const std::string&)> on_page_keeping;
  // The web processes' memory limit in MiB; 0 for the figure made from the machine's memory.
  unsigned memory_limit_mb = 0;
  // Whether the failure page tries an unreachable service again by itself.
  bool reconnect = true;
  // Benchmark builds: told when each page call was got and answered.
  ReplyTimingSink on_reply_timing;
  // Runs on the main thread each time a menu item is chosen, with the item's id, whether or not
  // a page still hears it.
  std::function<void(const std::string& id)> on_menu_item_chosen;
  // Runs on the main thread when a later start handed over to this one and the window was
  // presented.
  std::function<void()> on_presented_for_later_start;
};

class Shell {
 public:
  // Opens the display and builds the application; fails with a diagnostic when the display or
  // any part cannot be set up. Nothing is shown yet.
  // `allowed_paths` and `web_views` are shared with the core services registered in `router`.
  [[nodiscard]] static Result<std::unique_ptr<Shell>> create(
      const config::ShellConfig& config, bridge::Router& router, shell::SingleInstance instance,
      std::shared_ptr<files::AllowedPaths> allowed_paths,
      std::shared_ptr<bridge::WebViews> web_views, ShellOptions options);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell();

  // Runs the event loop until the application quits; returns the exit status.
  int run();

  // Ends the event loop through the normal quit sequence. Any thread.
  void quit();

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The shell runtime's own version: "lumenote-shell <version> (GTK a.b.c; WebKitGTK x.y.z)".
[[nodiscard]] std::string shell_version_text(std::string_view version);

// The folder for the application's persistent web data (cookies, storage), and its cache.
[[nodiscard]] std::string web_data_dir(const config::ShellConfig& config);
[[nodiscard]] std::string web_cache_dir(const config::ShellConfig& config);

}  // namespace lumenote::gtk
