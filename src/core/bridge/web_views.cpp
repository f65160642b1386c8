/*
 * Keeps the map from label to web view state behind one lock and gives out shared pointers, so a
 * state still held by a caller outlives its removal from the map.
 */
#include "core/bridge/web_views.h"

namespace lumenote::bridge {

std::shared_ptr<WebViewState> WebViews::add(std::string label, std::string window_label,
                                            std::shared_ptr<PagePusher> pusher) {
  auto state = std::make_shared<WebViewState>();
  // Copied, not moved: the label is still needed as the map key below.
  state->label = label;
  state->window_label = std::move(window_label);
  state->pusher = std::move(pusher);
  const std::lock_guard lock(mutex_);
  views_[std::move(label)] = state;
  return state;
}

void WebViews::remove(std::string_view label) {
  // Declared outside the block so that the clearing, and possibly the state's destruction, runs
  // after the lock is released.
  std::shared_ptr<WebViewState> removed;
  {
    const std::lock_guard lock(mutex_);
    const auto found = views_.find(label);
    if (found == views_.end()) return;
    removed = std::move(found->second);
    views_.erase(found);
  }
  // Resources go now, even if a running task still holds the state.
  removed->resources.clear();
}

std::shared_ptr<WebViewState> WebViews::find(std::string_view label) const {
  const std::lock_guard lock(mutex_);
  const auto found = views_.find(label);
  return found == views_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<WebViewState>> WebViews::all() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<WebViewState>> views;
  // The result is a snapshot: views added or removed later do not change it.
  for (const auto& [label, state] : views_) views.push_back(state);
  return views;
}

}  // namespace lumenote::bridge
