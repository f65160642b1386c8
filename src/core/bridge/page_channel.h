// Messages from the shell to a page: events and channel messages. A page passes a channel as
// an argument ({"__channel": id}); the shell then sends JSON messages to it in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/bridge/arguments.h"

namespace lumenote::bridge {

// Delivers pushes ({"channel": id, "message": ...}) to one web view's page. Thread-safe:
// implementations hand the text to the thread that owns the web view.
class PagePusher {
 public:
  virtual ~PagePusher() = default;
  virtual void push(std::string json) = 0;
};

class PageChannel {
 public:
  PageChannel(std::shared_ptr<PagePusher> pusher, std::uint64_t id)
      : pusher_(std::move(pusher)), id_(id) {}

  // Sends one message; `message_json` must be valid JSON text.
  void send(std::string_view message_json) const;

 private:
  std::shared_ptr<PagePusher> pusher_;
  std::uint64_t id_;
};

// Reads a channel argument: the JSON object {"__channel": <unsigned integer>}.
[[nodiscard]] Result<std::uint64_t> read_channel_id(const ArgumentReader& reader, std::string_view key);

}  // namespace lumenote::bridge
