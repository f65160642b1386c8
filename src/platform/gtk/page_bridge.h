// The GTK transport of the command bridge. The page-side script runs in the top frame's page
// world; a relay runs in an isolated script world that page scripts and frames cannot reach,
// and only that world has the message handler. Both are injected only into documents whose
// address could pass the access check. Each request carries the run's invocation key, the
// relay's name for its document and that document's address, read by the relay itself; the
// call is judged as that document, and only while it is the web view's committed document
// (a pending navigation's address never counts).
//
// Threads: everything here runs on the GTK main thread, except Responder sinks, which may run
// on task threads and hop to the main thread before touching WebKit.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/page_channel.h"
#include "core/bridge/page_origin.h"
#include "core/bridge/router.h"
#include "core/bridge/web_views.h"
#include "platform/gtk/glib_ptr.h"

namespace lumenote::gtk {

// When the shell got a call and answered it (the wall clock, microseconds), for the window-shell
// benchmark: received, the answer's value about to be made, the value made, handed to WebKit.
struct ReplyTiming {
  gint64 received = 0;
  gint64 answering = 0;
  gint64 value_made = 0;
  gint64 returned = 0;
  std::size_t bytes = 0;  // the answer's JSON text
};
using ReplyTimingSink = std::function<void(const ReplyTiming&)>;

class PageBridge {
 public:
  static constexpr const char* kWorldName = "lumenote-bridge";
  static constexpr const char* kHandlerName = "lumenote";

  PageBridge(bridge::Router& router, bridge::OwnSchemes own_schemes, std::string invocation_key,
             std::string window_label);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;
  ~PageBridge();

  // Adds the scripts and the reply-capable handler to `manager` (before any web view loads).
  // The scripts go only into documents whose address matches one of `script_patterns`; with
  // none given they go everywhere (test builds use that to show the native check alone).
  void install(WebKitUserContentManager* manager, const std::vector<std::string>& script_patterns);
  // Benchmark builds: told when each call was got and answered. Before the first call.
  void time_replies(ReplyTimingSink sink) { timing_ = std::make_shared<const ReplyTimingSink>(std::move(sink)); }

  // Extra scripts in the relay's world, in every document (test builds add a probe here).
  void add_relay_world_script(WebKitUserContentManager* manager, std::string_view source);
  // Serves `view`, whose entry in the web view list is `state`; null for both when it is gone.
  // `on_document_committed` runs each time a new top-level document commits in the view.
  void attach(WebKitWebView* view, std::shared_ptr<bridge::WebViewState> state,
              std::function<void()> on_document_committed = {});

  // Sends a push ({"channel": id, "message": ...}) to `document`, if the view still shows it.
  // Main thread only.
  void push(const bridge::PageDocument& document, std::string json);

  // A pusher for core services: usable from any thread, it hands the text to the main thread
  // and drops it once the web view, or the document, is gone.
  [[nodiscard]] std::shared_ptr<bridge::PagePusher> pusher();

  // The web process went away with the document it showed. Every call still in flight is
  // answered now with `message` (a later settlement goes nowhere), the document's listeners and
  // channels stop counting as shown, and the commands of the calls the lost document had in
  // flight are returned, oldest first.
  std::vector<std::string> document_lost(std::string_view message);

  // How many documents the view has committed or lost so far.
  [[nodiscard]] std::uint64_t document_generation() const noexcept {
    return view_state_ ? view_state_->document_generation.load(std::memory_order_acquire) : 0;
  }

  // The address of the document the view has committed; empty before the first.
  [[nodiscard]] const std::string& committed_address() const noexcept { return committed_address_; }

  // A call waiting for its answer; once answered (main thread) it leaves the in-flight list.
  struct PendingReply;
  void forget(const PendingReply* pending);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

  bridge::Router& router_;
  bridge::OwnSchemes own_schemes_;
  std::string key_;
  std::string window_label_;
  WebKitWebView* view_ = nullptr;  // owned by its window
  gulong load_handler_id_ = 0;
  std::shared_ptr<bridge::WebViewState> view_state_;
  std::function<void()> on_document_committed_;
  // The address of the document the view has committed (after redirects), from the
  // load-committed event; empty until the first one.
  std::string committed_address_;
  // Shared with pushers on other threads, which reach the bridge only through the main loop;
  // the bridge resets it on the main thread when it goes away.
  std::shared_ptr<PageBridge*> self_ = std::make_shared<PageBridge*>(this);
  std::shared_ptr<const ReplyTimingSink> timing_;  // benchmark builds only
  // The calls waiting for their answer, in the order they arrived; each leaves when answered.
  std::vector<std::shared_ptr<PendingReply>> in_flight_;
  GObjectPtr<WebKitUserContentManager> manager_;
  gulong handler_id_ = 0;
};

}  // namespace lumenote::gtk
