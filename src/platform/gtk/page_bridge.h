// The GTK transport of the command bridge. The page-side script runs in the top frame's page
// world; a relay runs in an isolated script world that page scripts and frames cannot reach,
// and only that world has the message handler. Each request carries the run's invocation key;
// the caller's origin is read from the web view's current address, never from the message.
//
// Threads: everything here runs on the GTK main thread, except Responder sinks, which may run
// on task threads and hop to the main thread before touching WebKit.
#pragma once

#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/bridge/page_channel.h"
#include "core/bridge/page_origin.h"
#include "core/bridge/router.h"
#include "platform/gtk/glib_ptr.h"

namespace lumenote::gtk {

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
  void install(WebKitUserContentManager* manager);
  // Extra scripts in the relay's world (test builds add a raw-message probe here).
  void add_relay_world_script(WebKitUserContentManager* manager, std::string_view source);
  void attach(WebKitWebView* view);

  // Sends a push ({"channel": id, "message": ...}) to the page world. Main thread only.
  void push(std::string json);

  // A pusher for core services: usable from any thread, it hands the text to the main thread
  // and drops it once the web view is gone.
  [[nodiscard]] std::shared_ptr<bridge::PagePusher> pusher();

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

  bridge::Router& router_;
  bridge::OwnSchemes own_schemes_;
  std::string key_;
  std::string window_label_;
  WebKitWebView* view_ = nullptr;  // owned by its window
  // Shared with pushers on other threads, which reach the bridge only through the main loop;
  // the bridge resets it on the main thread when it goes away.
  std::shared_ptr<PageBridge*> self_ = std::make_shared<PageBridge*>(this);
  GObjectPtr<WebKitUserContentManager> manager_;
  gulong handler_id_ = 0;
};

}  // namespace lumenote::gtk
