// A page call as the bridge hands it over: name, arguments (JSON or a raw byte payload), who
// called, and a responder that settles the call exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bridge/page_origin.h"

namespace lumenote::bridge {

// How a call ends. Both forms carry JSON text: a value, or an error value (for the program's
// own commands always one message string).
struct Settlement {
  enum class Kind : std::uint8_t { value, error };
  Kind kind;
  std::string json;

  [[nodiscard]] static Settlement value_of(std::string json_text) {
    return {Kind::value, std::move(json_text)};
  }
  [[nodiscard]] static Settlement error_message(std::string_view message);

  friend bool operator==(const Settlement&, const Settlement&) = default;
};

// Settles one call exactly once. The sink runs on whichever thread settles; the transport
// decides how the answer reaches the page (the GTK transport hops to the main thread).
// A responder dropped without settling answers with an error, so no page call waits forever.
class Responder {
 public:
  using Sink = std::function<void(Settlement)>;

  Responder() = default;
  Responder(std::string command, Sink sink);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(std::string json_value);
  void reject(std::string_view message);
  void settle(Settlement settlement);

  [[nodiscard]] bool settled() const noexcept { return sink_ == nullptr; }

 private:
  void release_unsettled();
  std::string command_;
  std::unique_ptr<Sink> sink_;
};

// The raw byte payload form of a call's arguments.
using BytesPayload = std::vector<std::uint8_t>;
using Arguments = std::variant<nlohmann::json, BytesPayload>;

// The page document a call came from, so that nothing of it reaches the next document shown in
// the same web view.
struct PageDocument {
  // The document's own random name, made by the bridge's relay inside it. Every push carries
  // it, and a relay ignores pushes that name another document, whatever the timing.
  std::string name;
  // How many documents the web view had committed when the call arrived. Listeners and
  // channels of an earlier generation belong to a document that is gone.
  std::uint64_t generation = 0;

  friend bool operator==(const PageDocument&, const PageDocument&) = default;
};

struct CallerInfo {
  std::string window_label;
  std::string webview_label;
  PageOrigin origin;
  PageDocument document;
};

struct CommandCall {
  std::string name;
  Arguments arguments;
  CallerInfo caller;
  Responder responder;
};

}  // namespace lumenote::bridge
