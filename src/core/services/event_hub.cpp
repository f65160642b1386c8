#include "core/services/event_hub.h"

#include <algorithm>

#include "core/base/json_writer.h"

namespace lumenote::services {

bool is_valid_event_name(std::string_view name) noexcept {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::uint32_t EventHub::listen(std::string event, std::string webview_label,
                               std::string window_label, std::uint64_t channel) {
  const std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(webview_label), std::move(window_label), channel});
  return id;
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
    for (const auto& listener : listeners_) {
      if (listener.event != event) continue;
      if (!target_label.empty() && listener.webview_label != target_label &&
          listener.window_label != target_label) {
        continue;
      }
      receivers.push_back(listener);
    }
  }
  for (const auto& listener : receivers) {
    const auto view = web_views_->find(listener.webview_label);
    if (!view) continue;  // the page went away; its listeners die with it
    std::string message = "{\"event\":";
    json::append_quoted(message, event);
    message += ",\"id\":" + std::to_string(listener.id) + ",\"payload\":";
    message.append(payload_json.empty() ? std::string_view("null") : payload_json);
    message += '}';
    bridge::PageChannel(view->pusher, listener.channel).send(message);
  }
}

}  // namespace lumenote::services
