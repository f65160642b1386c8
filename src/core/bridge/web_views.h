// The web views the shell shows, by label, with what the shell keeps for each: the way to push
// messages to its page, its resource table, and which document it shows. A web view's entry,
// and every resource in it, goes away with the web view; resources (open files, images, menus,
// update records) stay while documents come and go.
//
// Threads: any; one lock guards the map, held only for a lookup, insertion or removal.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/page_channel.h"
#include "core/bridge/resource_table.h"

namespace lumenote::bridge {

struct WebViewState {
  std::string label;
  std::string window_label;
  std::shared_ptr<PagePusher> pusher;
  ResourceTable resources;
  // Top-level documents committed so far (reloads included); the shell counts them.
  std::atomic<std::uint64_t> document_generation{0};

  // Whether `document` is the one the web view shows now. Listeners and channels of any other
  // document are dropped, never served.
  [[nodiscard]] bool shows(const PageDocument& document) const noexcept {
    return document.generation == document_generation.load(std::memory_order_acquire);
  }
};

class WebViews {
 public:
  std::shared_ptr<WebViewState> add(std::string label, std::string window_label,
                                    std::shared_ptr<PagePusher> pusher);
  void remove(std::string_view label);
  [[nodiscard]] std::shared_ptr<WebViewState> find(std::string_view label) const;
  [[nodiscard]] std::vector<std::shared_ptr<WebViewState>> all() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WebViewState>, std::less<>> views_;
};

}  // namespace lumenote::bridge
