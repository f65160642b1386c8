// Messages from the shell to a page: events and channel messages. A page passes a channel as
// an argument ({"__channel": id}); the shell then sends JSON messages to it in order. A channel
// belongs to the document that passed it: once another document is shown, nothing sent to the
// channel reaches the page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/bridge/arguments.h"

namespace lumenote::bridge {

// Delivers pushes ({"channel": id, "message": ...}) to one web view's page. Thread-safe:
// implementations hand the text to the thread that owns the web view, and drop it there when
// `document` is no longer the one shown.
class PagePusher {
 public:
  virtual ~PagePusher() = default;
  virtual void push(const PageDocument& document, std::string json) = 0;
};

class PageChannel {
 public:
  PageChannel(std::shared_ptr<PagePusher> pusher, PageDocument document, std::uint64_t id)
      : pusher_(std::move(pusher)), document_(std::move(document)), id_(id) {}

  // Sends one message; `message_json` must be valid JSON text.
  void send(std::string_view message_json) const;

  [[nodiscard]] const PageDocument& document() const noexcept { return document_; }

 private:
  std::shared_ptr<PagePusher> pusher_;
  PageDocument document_;
  std::uint64_t id_;
};

// Reads a channel argument: the JSON object {"__channel": <unsigned integer>}.
[[nodiscard]] Result<std::uint64_t> read_channel_id(const ArgumentReader& reader, std::string_view key);

}  // namespace lumenote::bridge
