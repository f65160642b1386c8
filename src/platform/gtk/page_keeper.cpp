#include "platform/gtk/page_keeper.h"

#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "core/base/translate.h"

namespace lumenote::gtk {
namespace {

// /proc/<pid>/<name>, or "" when it cannot be read (the process has ended).
std::string proc_file(std::string_view pid, const char* name) {
  gchar* text = nullptr;
  const std::string path = "/proc/" + std::string(pid) + "/" + name;
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return {};
  std::string contents(text);
  g_free(text);
  return contents;
}

// The processes /proc lists (one that ends while it is read is left out).
std::vector<shell::ProcessEntry> list_processes() {
  std::vector<shell::ProcessEntry> processes;
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (proc == nullptr) return processes;
  while (const char* entry = g_dir_read_name(proc)) {
    if (!g_ascii_isdigit(entry[0])) continue;
    if (auto parsed = shell::parse_process_stat(proc_file(entry, "stat"))) processes.push_back(std::move(*parsed));
  }
  g_dir_close(proc);
  return processes;
}

// This process's child named `name` (the kernel keeps 15 characters of a name), or 0.
pid_t child_named(std::string_view name) {
  const auto self = ::getpid();
  for (const auto& process : list_processes()) {
    if (process.parent == self && process.name == name) return static_cast<pid_t>(process.pid);
  }
  return 0;
}

// How long after the keeper ended a web process for its memory the view's report of a crash
// is that ending.
constexpr gint64 kMemoryKillNoticeUs = 5'000'000;

constexpr std::string_view kKeptStopping = "一分钟内接连停止了 3 次";

GtkWidget* make_notice(PageKeeper& keeper, void (*wait)(GtkButton*, gpointer), void (*reload)(GtkButton*, gpointer),
                       GtkWidget** reload_out) {
  // An alert: screen readers announce it as it appears.
  GtkWidget* box = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing", 12,
                                           "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
  gtk_widget_add_css_class(box, "app-notification");
  GtkWidget* label = gtk_label_new(i18n::tr("The page is not responding."));
  gtk_box_append(GTK_BOX(box), label);
  GtkWidget* wait_button = gtk_button_new_with_mnemonic(i18n::tr("_Wait"));
  g_signal_connect(wait_button, "clicked", G_CALLBACK(wait), &keeper);
  gtk_box_append(GTK_BOX(box), wait_button);
  GtkWidget* reload_button = gtk_button_new_with_mnemonic(i18n::tr("_Reload"));
  gtk_widget_add_css_class(reload_button, "suggested-action");
  g_signal_connect(reload_button, "clicked", G_CALLBACK(reload), &keeper);
  gtk_box_append(GTK_BOX(box), reload_button);
  *reload_out = reload_button;

  GtkWidget* revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  gtk_revealer_set_child(GTK_REVEALER(revealer), box);
  gtk_widget_set_halign(revealer, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(revealer, GTK_ALIGN_START);
  // Hidden, it takes no input: the page below gets every click.
  gtk_widget_set_visible(revealer, FALSE);
  return revealer;
}

}  // namespace

PageKeeper::PageKeeper(const config::ShellConfig& config, WebKitWebView* view, PageBridge& bridge,
                       const shell::MemoryPressure& memory, PageKeeperHooks hooks)
    : config_(config),
      view_(view),
      bridge_(bridge),
      hooks_(std::move(hooks)),
      memory_limit_kib_(static_cast<std::uint64_t>(static_cast<double>(memory.limit_mb) * memory.kill * 1024.0)) {
  notice_ = adopt(GTK_WIDGET(g_object_ref_sink(make_notice(
      *this,
      +[](GtkButton*, gpointer self) { static_cast<PageKeeper*>(self)->wait_for_page(); },
      +[](GtkButton*, gpointer self) { static_cast<PageKeeper*>(self)->reload_hung_page(); }, &reload_button_))));
  if (hooks_.report) {
    // Test builds tell where the Reload button is once the notice has slid in, for a test's
    // pointer to press it.
    g_signal_connect(notice_.get(), "notify::child-revealed", G_CALLBACK(+[](GObject* notice, GParamSpec*, gpointer self) {
                       auto& keeper = *static_cast<PageKeeper*>(self);
                       if (!gtk_revealer_get_child_revealed(GTK_REVEALER(notice))) return;
                       GtkNative* native = gtk_widget_get_native(keeper.reload_button_);
                       if (native == nullptr) return;
                       graphene_point_t centre = GRAPHENE_POINT_INIT(
                           static_cast<float>(gtk_widget_get_width(keeper.reload_button_)) / 2,
                           static_cast<float>(gtk_widget_get_height(keeper.reload_button_)) / 2);
                       graphene_point_t in_window;
                       if (!gtk_widget_compute_point(keeper.reload_button_, GTK_WIDGET(native), &centre, &in_window)) return;
                       double dx = 0;
                       double dy = 0;
                       gtk_native_get_surface_transform(native, &dx, &dy);
                       keeper.report("notice reload button at " + std::to_string(static_cast<int>(static_cast<double>(in_window.x) + dx)) + "," +
                                     std::to_string(static_cast<int>(static_cast<double>(in_window.y) + dy)));
                     }),
                     this);
  }
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  ping_cancellable_ = adopt(g_cancellable_new());
  ping_source_ = g_timeout_add_seconds(kPingEverySeconds, +[](gpointer self) -> gboolean {
    static_cast<PageKeeper*>(self)->ping();
    return G_SOURCE_CONTINUE;
  }, this);
  if (memory_limit_kib_ != 0) {
    const auto every = static_cast<guint>(std::max(1.0, memory.poll_interval));
    memory_source_ = g_timeout_add_seconds(every, +[](gpointer self) -> gboolean {
      static_cast<PageKeeper*>(self)->check_memory();
      return G_SOURCE_CONTINUE;
    }, this);
  }
}

// The view's web processes run below this one, in WebKit's sandbox. One that holds more than
// its limit is ended at once, as WebKit would end it; the view then reports a crash, which
// the keeper tells as the memory limit. The whole process table is read only after a commit
// (a document in a new web process, or the first) or once a known process is gone; the other
// checks read the known processes' own files.
void PageKeeper::check_memory() {
  if (!web_processes_known_) {
    web_processes_ = shell::descendants_named(list_processes(), ::getpid(), "WebKitWebProces");
    web_processes_known_ = true;
  }
  for (const auto found : web_processes_) {
    const auto pid = static_cast<pid_t>(found);
    // The pidfd holds the process: if the pid still names a web process once it is open, the
    // figures read are that process's, and the signal can reach no other.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {  // gone, or a kernel before 5.3
      web_processes_known_ = false;
      continue;
    }
    const auto name = std::to_string(pid);
    const auto stat = shell::parse_process_stat(proc_file(name, "stat"));
    const auto kib = shell::private_memory_kib(proc_file(name, "status"));
    if (!stat || stat->name != "WebKitWebProces") {
      web_processes_known_ = false;
    } else if (kib && *kib > memory_limit_kib_ &&
               ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
      memory_kill_until_us_ = g_get_monotonic_time() + kMemoryKillNoticeUs;
      web_processes_known_ = false;
      report("web process " + std::to_string(pid) + " held " + std::to_string(*kib / 1024) +
             " MiB, over its limit of " + std::to_string(memory_limit_kib_ / 1024) + " MiB: ended");
    }
    ::close(pidfd);
  }
}

// The system's network monitor is asked only while the service is away: making it can cost a
// call over the system bus (NetworkManager), which the start of the window should not wait for.
void PageKeeper::watch_network(bool watching) {
  if (watching == (network_handler_ != 0)) return;
  if (!watching) {
    g_signal_handler_disconnect(network_.get(), network_handler_);
    network_handler_ = 0;
    return;
  }
  if (!network_) network_ = retain(g_network_monitor_get_default());
  if (network_) {
    network_handler_ = g_signal_connect(network_.get(), "network-changed", G_CALLBACK(on_network_changed), this);
  }
}

PageKeeper::~PageKeeper() {
  forget_network_process();
  cancel_retry();
  g_source_remove(ping_source_);
  if (memory_source_ != 0) g_source_remove(memory_source_);
  g_cancellable_cancel(ping_cancellable_.get());
  if (wait_source_ != 0) g_source_remove(wait_source_);
  if (network_handler_ != 0) g_signal_handler_disconnect(network_.get(), network_handler_);
  g_signal_handlers_disconnect_by_data(view_, this);
}

void PageKeeper::report(const std::string& line) const {
  if (hooks_.report) hooks_.report(line);
}

void PageKeeper::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto& keeper = *static_cast<PageKeeper*>(self);
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      if (g_get_monotonic_time() < keeper.memory_kill_until_us_) {
        keeper.memory_kill_until_us_ = 0;
        keeper.lost(shell::PageLoss::memory_limit);
      } else {
        keeper.lost(shell::PageLoss::crashed);
      }
      break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: keeper.lost(shell::PageLoss::memory_limit); break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      // Only the keeper ends the web process on purpose; anything else is the view going away.
      if (!keeper.ending_hung_process_) return;
      keeper.ending_hung_process_ = false;
      keeper.lost(shell::PageLoss::unresponsive);
      break;
  }
}

void PageKeeper::lost(shell::PageLoss loss) {
  show_notice(false);
  // Its replacement starts with the reload; until it shows the page, it is not asked anything.
  document_shown_ = false;
  // The address the window showed: the committed document's, as the page may have changed it
  // since (history.pushState), or where a navigation under way was heading.
  const char* shown = webkit_web_view_get_uri(view_);
  const std::string lost_address = shown != nullptr ? shown : bridge_.committed_address();
  auto interrupted = bridge_.document_lost(shell::kInterruptedCallMessage);
  const bool reloading = crash_guard_.reload_after(loss, std::chrono::steady_clock::now());
  const auto address = shell::address_to_restore(config_, lost_address);
  if (hooks_.on_page_lost) {
    hooks_.on_page_lost({loss, std::move(interrupted), reloading, bridge_.document_generation() + 1});
  }
  report("page lost (" + std::string(shell::page_loss_name(loss)) + "); " +
         (reloading ? "reloading " + address : std::string("stopped reloading")));
  if (reloading) {
    cancel_retry();
    failure_shown_.reset();
    webkit_web_view_load_uri(view_, address.c_str());
  } else {
    show_failure(address, kKeptStopping, shell::FailureKind::stopped);
  }
}

void PageKeeper::watch_network_process() {
  if (network_pidfd_ >= 0) return;
  const pid_t pid = child_named("WebKitNetworkPr");
  if (pid == 0) return;
  network_pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (network_pidfd_ < 0) return;  // a kernel before 5.3: the next navigation shows what happened
  network_watch_ = g_unix_fd_add(network_pidfd_, G_IO_IN, +[](gint, GIOCondition, gpointer self) -> gboolean {
    auto& keeper = *static_cast<PageKeeper*>(self);
    keeper.network_watch_ = 0;  // removed by returning G_SOURCE_REMOVE
    keeper.forget_network_process();
    keeper.lost(shell::PageLoss::network_process);
    return G_SOURCE_REMOVE;
  }, this);
}

void PageKeeper::forget_network_process() {
  if (network_watch_ != 0) g_source_remove(network_watch_);
  network_watch_ = 0;
  if (network_pidfd_ >= 0) ::close(network_pidfd_);
  network_pidfd_ = -1;
}

void PageKeeper::show_failure(const std::string& address, std::string_view reason, shell::FailureKind kind) {
  cancel_retry();
  report("showing the failure page for " + address + ": " + std::string(reason));
  failure_loading_ = kind;
  failure_address_ = address;
  const auto html = shell::load_failed_page(config_.identity.product_name, address, reason, kind);
  webkit_web_view_load_alternate_html(view_, html.c_str(), address.c_str(), nullptr);
}

void PageKeeper::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& keeper = *static_cast<PageKeeper*>(self);
  keeper.show_notice(false);
  keeper.document_shown_ = true;
  keeper.answer_reported_ = false;
  // By the first commit WebKit has started the network process (again, after one went away).
  keeper.watch_network_process();
  // The document may be in a web process the memory check does not know yet.
  keeper.web_processes_known_ = false;
  if (keeper.failure_loading_) {
    keeper.failure_shown_ = std::exchange(keeper.failure_loading_, std::nullopt);
    if (*keeper.failure_shown_ == shell::FailureKind::unreachable && keeper.hooks_.reconnect) {
      const auto wait = keeper.backoff_.next();
      keeper.report("failure page shown; trying again in " + std::to_string(wait.count()) + " s");
      keeper.retry_in(static_cast<guint>(std::chrono::milliseconds(wait).count()));
      keeper.watch_network(true);
    } else {
      keeper.report("failure page shown; the page kept stopping");
    }
    return;
  }
  // A page of the service (or anything the user navigated to) is back.
  keeper.watch_network(false);
  keeper.failure_shown_.reset();
  keeper.cancel_retry();
  keeper.backoff_.reset();
}

void PageKeeper::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
  auto& keeper = *static_cast<PageKeeper*>(self);
  if (!available || !keeper.hooks_.reconnect || keeper.failure_shown_ != shell::FailureKind::unreachable) return;
  keeper.report("network available");
  keeper.retry_in(kNetworkSettleMs);
}

void PageKeeper::retry_in(guint milliseconds) {
  cancel_retry();
  retry_source_ = g_timeout_add(milliseconds, +[](gpointer self) -> gboolean {
    auto& keeper = *static_cast<PageKeeper*>(self);
    keeper.retry_source_ = 0;
    keeper.retry();
    return G_SOURCE_REMOVE;
  }, this);
}

void PageKeeper::cancel_retry() {
  if (retry_source_ != 0) g_source_remove(retry_source_);
  retry_source_ = 0;
}

// The failure page stays until the try commits the service's page, or fails and the next
// failure page replaces it.
void PageKeeper::retry() {
  if (failure_shown_ != shell::FailureKind::unreachable) return;
  report("trying " + failure_address_ + " again");
  webkit_web_view_load_uri(view_, failure_address_.c_str());
}

void PageKeeper::on_responsive_changed(GObject*, GParamSpec*, gpointer self) {
  static_cast<PageKeeper*>(self)->judge_responsiveness();
}

void PageKeeper::judge_responsiveness() {
  const bool responsive = webkit_web_view_get_is_web_process_responsive(view_) != FALSE && !ping_overdue_;
  if (responsive) {
    notice_held_ = false;
    if (wait_source_ != 0) g_source_remove(wait_source_);
    wait_source_ = 0;
  }
  if (!notice_held_) show_notice(!responsive);
}

void PageKeeper::ping() {
  if (ping_sent_us_ != 0) {
    if (!ping_overdue_ && g_get_monotonic_time() - ping_sent_us_ >= kPingUnansweredUs) {
      ping_overdue_ = true;
      judge_responsiveness();
    }
    return;
  }
  if (!document_shown_) return;
  ping_sent_us_ = g_get_monotonic_time();
  // An answer, or an error (the process went away, the question was dropped with its page),
  // both mean the process is not stuck on this question any more.
  webkit_web_view_evaluate_javascript(
      view_, "0", 1, nullptr, nullptr, ping_cancellable_.get(),
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* raw_error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw_error)) {
          g_object_unref(value);
        }
        const GErrorPtr error(raw_error);
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the keeper is gone
        auto& keeper = *static_cast<PageKeeper*>(self);
        keeper.ping_sent_us_ = 0;
        // Test builds: the first answer each document gives, and whether its page was loading.
        if (!error && !keeper.answer_reported_) {
          keeper.answer_reported_ = true;
          keeper.report(std::string("the page answered the window's question") +
                        (webkit_web_view_is_loading(keeper.view_) != FALSE ? " while it loads" : ""));
        }
        if (keeper.ping_overdue_) {
          keeper.ping_overdue_ = false;
          keeper.judge_responsiveness();
        }
      },
      this);
}

void PageKeeper::show_notice(bool shown) {
  GtkWidget* notice = notice_.get();
  if ((gtk_widget_get_visible(notice) != FALSE) == shown) return;
  gtk_widget_set_visible(notice, shown);
  gtk_revealer_set_reveal_child(GTK_REVEALER(notice), shown);
  report(shown ? "notice shown: the page is not responding" : "notice hidden");
}

void PageKeeper::wait_for_page() {
  show_notice(false);
  notice_held_ = true;
  if (wait_source_ != 0) g_source_remove(wait_source_);
  wait_source_ = g_timeout_add_seconds(kWaitSeconds, +[](gpointer self) -> gboolean {
    auto& keeper = *static_cast<PageKeeper*>(self);
    keeper.wait_source_ = 0;
    keeper.notice_held_ = false;
    if (webkit_web_view_get_is_web_process_responsive(keeper.view_) == FALSE) keeper.show_notice(true);
    return G_SOURCE_REMOVE;
  }, this);
}

void PageKeeper::reload_hung_page() {
  show_notice(false);
  ending_hung_process_ = true;
  webkit_web_view_terminate_web_process(view_);
}

}  // namespace lumenote::gtk
