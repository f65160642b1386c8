// Events between the shell and its pages. Pages listen through "plugin:event|listen" with a
// channel; the shell and pages emit to every listener of an event, or to the listeners of one
// window or web view. The shell's own events (drag and drop) go out the same way. A listener
// belongs to the document that made it: once its web view shows another document (a navigation
// or a reload), the listener is gone and hears nothing more.
//
// Threads: any; one lock guards the listener list, never held while pushing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/web_views.h"

namespace lumenote::services {

struct EventListener {
  std::uint32_t id;
  std::string event;
  std::string webview_label;
  std::string window_label;
  bridge::PageDocument document;
  std::uint64_t channel;
};

class EventHub {
 public:
  explicit EventHub(std::shared_ptr<bridge::WebViews> web_views) : web_views_(std::move(web_views)) {}

  // Adds a listener for the calling document; listeners of documents that are gone are dropped
  // first, so reloads do not make the list grow.
  std::uint32_t listen(std::string event, const bridge::CallerInfo& caller, std::uint64_t channel);
  // Removes the listener `id` of `event`; false when there was none.
  bool unlisten(std::string_view event, std::uint32_t id);

  // Sends `payload_json` to the listeners of `event`: all of them when `target_label` is empty,
  // else those in the window or web view with that label.
  void emit(std::string_view event, std::string_view payload_json, std::string_view target_label = {});

  // Holds `payload_json` for the document `generation` of the web view `webview_label`, which
  // may not have committed yet: each listener of `event` that document makes hears it once, as
  // it starts listening. Dropped once the web view has moved past that document. The shell
  // tells a page reloaded after a loss this way, before the page can have listened.
  void offer(std::string event, std::string payload_json, std::string webview_label,
             std::uint64_t generation);

  // Drops the listeners whose web view is gone or shows another document. The shell calls it
  // when a document commits; listen and emit call it too.
  void drop_gone_documents();

  // How many listeners are kept.
  [[nodiscard]] std::size_t size();

 private:
  void drop_gone_documents_locked();

  std::shared_ptr<bridge::WebViews> web_views_;
  std::mutex mutex_;
  struct Offer {
    std::string event;
    std::string payload;
    std::string webview_label;
    std::uint64_t generation;
  };
  void push(const EventListener& listener, std::string_view event, std::string_view payload_json);

  std::vector<EventListener> listeners_;
  std::vector<Offer> offers_;
  std::uint32_t next_id_ = 1;
};

// Event names are letters, digits and "-", "/", ":", "_".
[[nodiscard]] bool is_valid_event_name(std::string_view name) noexcept;

}  // namespace lumenote::services
