/*
 * Keeps the listeners and held offers of page documents and delivers events to them as JSON
 * messages. The public calls take the lock, and those that add or deliver first sweep out entries
 * of documents that are gone. Delivery works on copies made under the lock and goes through push
 * after its release, so a web view is looked up again at that point.
 */
#include "core/services/event_hub.h"

#include <algorithm>
#include <optional>

#include "core/base/json_writer.h"

namespace lumenote::services {

// Accepts "app:ready/1" but not "app.ready", an empty name or any non-ASCII byte.
bool is_valid_event_name(std::string_view name) noexcept {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '/' || c == ':' || c == '_';
  });
}

void EventHub::drop_gone_documents() {
  const std::lock_guard lock(mutex_);
  drop_gone_documents_locked();
}

// The caller must hold mutex_, which is not recursive; listen, offer and emit already do.
void EventHub::drop_gone_documents_locked() {
  std::erase_if(listeners_, [this](const EventListener& listener) {
    const auto view = web_views_->find(listener.webview_label);
    return !view || !view->shows(listener.document);
  });
  // Offers may be ahead of their web view, so only a later generation drops them: one for
  // generation 5 survives while the view is at 4 or 5 and goes at 6.
  std::erase_if(offers_, [this](const Offer& offer) {
    const auto view = web_views_->find(offer.webview_label);
    return !view || view->document_generation.load(std::memory_order_acquire) > offer.generation;
  });
}

void EventHub::offer(std::string event, std::string payload_json, std::string webview_label,
                     std::uint64_t generation) {
  const std::lock_guard lock(mutex_);
  drop_gone_documents_locked();
  // A newer offer replaces the held one for the same event and web view, whatever its generation.
  // This must precede the push_back, which moves from the strings compared here.
  std::erase_if(offers_, [&](const Offer& o) { return o.event == event && o.webview_label == webview_label; });
  offers_.push_back({std::move(event), std::move(payload_json), std::move(webview_label), generation});
}

std::uint32_t EventHub::listen(std::string event, const bridge::CallerInfo& caller,
                               std::uint64_t channel) {
  std::optional<std::string> offered;
  EventListener listener;
  {
    const std::lock_guard lock(mutex_);
    drop_gone_documents_locked();
    listener = {next_id_++, std::move(event), caller.webview_label, caller.window_label, caller.document, channel};
    listeners_.push_back(listener);
    // The offer is copied, not used up, so a second listener in the same document gets it too.
    for (const auto& offer : offers_) {
      if (offer.event == listener.event && offer.webview_label == listener.webview_label &&
          offer.generation == listener.document.generation) {
        offered = offer.payload;
      }
    }
  }
  // This message goes out before the caller has received the id it carries.
  if (offered) push(listener, listener.event, *offered);
  return listener.id;
}

// Counts without sweeping, so listeners of gone documents may be included.
std::size_t EventHub::size() {
  const std::lock_guard lock(mutex_);
  return listeners_.size();
}

bool EventHub::unlisten(std::string_view event, std::uint32_t id) {
  const std::lock_guard lock(mutex_);
  const auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](const EventListener& l) {
    return l.id == id && l.event == event;
  });
  if (found == listeners_.end()) return false;
  listeners_.erase(found);
  return true;
}

void EventHub::emit(std::string_view event, std::string_view payload_json,
                    std::string_view target_label) {
  std::vector<EventListener> receivers;
  {
    const std::lock_guard lock(mutex_);
    drop_gone_documents_locked();
    for (const auto& listener : listeners_) {
      if (listener.event != event) continue;
      if (!target_label.empty() && listener.webview_label != target_label &&
          listener.window_label != target_label) {
        continue;
      }
      receivers.push_back(listener);
    }
  }
  // A listener removed after the lock was released can still receive this event.
  for (const auto& listener : receivers) push(listener, event, payload_json);
}

// The payload is inserted as it stands and must already be valid JSON. Event "a:b" for id 3 with
// an empty payload gives {"event":"a:b","id":3,"payload":null}.
void EventHub::push(const EventListener& listener, std::string_view event, std::string_view payload_json) {
  const auto view = web_views_->find(listener.webview_label);
  if (!view) return;  // the web view went away since
  std::string message = "{\"event\":";
  json::append_quoted(message, event);
  message += ",\"id\":" + std::to_string(listener.id) + ",\"payload\":";
  message.append(payload_json.empty() ? std::string_view("null") : payload_json);
  message += '}';
  bridge::PageChannel(view->pusher, listener.document, listener.channel).send(message);
}

}  // namespace lumenote::services
