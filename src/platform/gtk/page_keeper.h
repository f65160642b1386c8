// Keeps the window's page alive through what happens to a browser engine in daily use. The web
// process that renders the page can crash, be killed (the out-of-memory killer, a user) or go
// over its memory limit: the page is reloaded, the calls it had in flight are answered, and
// the reloaded page hears "window:page-restored"; a page that keeps crashing gets the failure
// page instead. A web process that stops answering gets a notice over the page offering to
// wait or to reload, which goes away by itself once the process answers again. While the
// failure page says the service could not be reached, the service is tried again on a back-off
// and whenever the system reports the network back. The rules are core/shell/page_recovery.h.
//
// Threads: GTK main thread only.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/shell_config.h"
#include "core/shell/page_recovery.h"
#include "core/shell/pages.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/gtk/page_bridge.h"

namespace lumenote::gtk {

// The page went away with its web process.
struct PageLost {
  shell::PageLoss loss;
  std::vector<std::string> interrupted;  // the commands the lost document had in flight
  bool reloading;                        // false: the failure page shows instead
  std::uint64_t next_generation;         // the document the reload will commit
};

struct PageKeeperHooks {
  // Runs after the calls in flight were answered and before the reload starts.
  std::function<void(const PageLost&)> on_page_lost;
  // Test builds: one line for each thing the keeper does ("page lost (crashed); reloading ...").
  std::function<void(const std::string&)> report;
  // Whether an unreachable service is tried again without the user (test builds can turn it
  // off to show what the retry button does alone).
  bool reconnect = true;
};

class PageKeeper {
 public:
  // How long "Wait" holds the notice back while the web process still does not answer.
  static constexpr guint kWaitSeconds = 10;
  // WebKit tells a hung web process only when it waits for the page to take input, and not at
  // all for mouse input queued behind a motion; so the keeper also asks the process a trivial
  // question every 2 seconds, and one left unanswered for 5 seconds counts as hung. A page that
  // is merely slow to load is not hung: its process answers while the network keeps it waiting;
  // one that hangs in its own scripts while it loads is. No question goes out before the web
  // process has shown a document (it may still be starting, on a busy machine for seconds).
  static constexpr guint kPingEverySeconds = 2;
  static constexpr gint64 kPingUnansweredUs = 5'000'000;
  // A report of the network coming back is acted on after this, so a burst of them (a laptop
  // waking up) makes one try.
  static constexpr guint kNetworkSettleMs = 1000;

  // A web process of the view that holds more than `memory.kill` times `memory.limit_mb` for
  // itself is ended (see shell::private_memory_kib()); the page is then restored with the reason
  // "memory-limit".
  PageKeeper(const config::ShellConfig& config, WebKitWebView* view, PageBridge& bridge,
             const shell::MemoryPressure& memory, PageKeeperHooks hooks);
  PageKeeper(const PageKeeper&) = delete;
  PageKeeper& operator=(const PageKeeper&) = delete;
  ~PageKeeper();

  // The notice shown over the page while its web process does not answer (for the window to
  // place over the web view).
  [[nodiscard]] GtkWidget* notice() const noexcept { return notice_.get(); }

  // Shows the failure page in place of `address`: the service could not be reached (tried
  // again by itself), or the page kept stopping (only the user's retry loads it again).
  void show_failure(const std::string& address, std::string_view reason, shell::FailureKind kind);

 private:
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_responsive_changed(GObject* view, GParamSpec* property, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);

  void lost(shell::PageLoss loss);
  void check_memory();
  void watch_network_process();
  void forget_network_process();
  void show_notice(bool shown);
  void judge_responsiveness();
  void ping();
  void wait_for_page();
  void reload_hung_page();
  void watch_network(bool watching);
  void retry_in(guint milliseconds);
  void retry();
  void cancel_retry();
  void report(const std::string& line) const;

  const config::ShellConfig& config_;
  WebKitWebView* view_;
  PageBridge& bridge_;
  PageKeeperHooks hooks_;
  shell::CrashLoopGuard crash_guard_;
  shell::ReconnectBackoff backoff_;
  // The failure page on its way into the view, and once it shows: why, and for which address.
  std::optional<shell::FailureKind> failure_loading_;
  std::optional<shell::FailureKind> failure_shown_;
  std::string failure_address_;
  guint retry_source_ = 0;
  GObjectPtr<GNetworkMonitor> network_;
  gulong network_handler_ = 0;
  GObjectPtr<GtkWidget> notice_;
  GtkWidget* reload_button_ = nullptr;  // inside the notice
  bool notice_held_ = false;  // the user chose to wait
  guint wait_source_ = 0;
  bool ending_hung_process_ = false;
  std::uint64_t memory_limit_kib_ = 0;
  guint memory_source_ = 0;
  // The view's web processes as the memory check last found them; looked for again when not
  // known (after a commit, or once one of them is gone).
  std::vector<std::int64_t> web_processes_;
  bool web_processes_known_ = false;
  // Until when a crash of the view's web process is the keeper's own ending of one over its
  // memory limit (monotonic µs; 0: none ended).
  gint64 memory_kill_until_us_ = 0;
  // The network process WebKit started for the view (a child of this process), watched
  // through a pidfd so its end is seen as it happens.
  int network_pidfd_ = -1;
  guint network_watch_ = 0;
  guint ping_source_ = 0;
  GObjectPtr<GCancellable> ping_cancellable_;
  gint64 ping_sent_us_ = 0;  // 0: no question waits for its answer
  bool document_shown_ = false;  // the web process has committed a document since it started
  bool answer_reported_ = false;  // test builds: the document's first answer was told
  bool ping_overdue_ = false;
};

}  // namespace lumenote::gtk
