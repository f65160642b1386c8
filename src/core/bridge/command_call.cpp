/*
 * Carries the answer of a page call to its sink, at most once per responder. A non-null sink_
 * means the call is still open, and settling, moving and destruction all work through that one
 * pointer.
 */
#include "core/bridge/command_call.h"

#include <cassert>

#include "core/base/json_writer.h"

namespace lumenote::bridge {

Settlement Settlement::error_message(std::string_view message) {
  std::string json;
  json::append_quoted(json, message);
  return {Kind::error, std::move(json)};
}

Responder::Responder(std::string command, Sink sink)
    : command_(std::move(command)), sink_(std::make_unique<Sink>(std::move(sink))) {}

// Moving the unique_ptr leaves the source null, so its destructor sends no second answer.
Responder::Responder(Responder&& other) noexcept
    : command_(std::move(other.command_)), sink_(std::move(other.sink_)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call held so far is answered with an error before its sink is replaced.
    release_unsettled();
    command_ = std::move(other.command_);
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Responder::~Responder() { release_unsettled(); }

void Responder::release_unsettled() {
  if (sink_) settle(Settlement::error_message("Command " + command_ + " ended without an answer"));
}

void Responder::settle(Settlement settlement) {
  // A second settle is a programming error; in release builds it is ignored so the page sees
  // only the first answer.
  assert(sink_ && "a page call was settled twice");
  if (!sink_) return;
  // Emptied before the sink runs, so settled() is already true inside it.
  const auto sink = std::move(sink_);
  (*sink)(std::move(settlement));
}

void Responder::resolve(std::string json_value) { settle(Settlement::value_of(std::move(json_value))); }

void Responder::reject(std::string_view message) { settle(Settlement::error_message(message)); }

}  // namespace lumenote::bridge
