// Built-in services of the shell ("plugin:<service>|<command>"). A service answers its
// commands by name; the router has already checked access.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/base/json_writer.h"
#include "core/base/result.h"
#include "core/bridge/arguments.h"
#include "core/bridge/command_call.h"

namespace lumenote::bridge {

class Service {
 public:
  virtual ~Service() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Answers `call` (now or later) and returns true, or returns false with the call untouched
  // when the service has no such command.
  [[nodiscard]] virtual bool handle(std::string_view command, CommandCall& call) = 0;
};

// A service made of named commands. Most commands answer at once: they return the JSON value
// or the error message, and the table settles the call. Commands that answer later take the
// call itself.
class CommandTable : public Service {
 public:
  using Immediate = std::function<Result<std::string>(const CommandCall&)>;
  using Deferred = std::function<void(CommandCall&)>;

  explicit CommandTable(std::string name) : name_(std::move(name)) {}
  [[nodiscard]] std::string_view name() const override { return name_; }
  bool handle(std::string_view command, CommandCall& call) override;

 protected:
  void on(std::string command, Immediate body);
  void on_deferred(std::string command, Deferred body);

 private:
  std::string name_;
  std::map<std::string, Immediate, std::less<>> immediate_;
  std::map<std::string, Deferred, std::less<>> deferred_;
};

// JSON text helpers for command results.
[[nodiscard]] inline std::string json_null() { return "null"; }
[[nodiscard]] inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumenote::bridge
