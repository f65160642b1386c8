/*
 * Looks a command up among the immediate bodies, whose outcome it settles itself, then among the
 * deferred ones, which take over settling the call.
 */
#include "core/bridge/service.h"

namespace lumenote::bridge {

void CommandTable::on(std::string command, Immediate body) {
  // emplace keeps an existing entry, so a second body for the same command is ignored.
  immediate_.emplace(std::move(command), std::move(body));
}

void CommandTable::on_deferred(std::string command, Deferred body) {
  deferred_.emplace(std::move(command), std::move(body));
}

bool CommandTable::handle(std::string_view command, CommandCall& call) {
  if (const auto found = immediate_.find(command); found != immediate_.end()) {
    auto outcome = found->second(call);
    if (outcome) {
      call.responder.resolve(std::move(outcome).value());
    } else {
      call.responder.reject(outcome.error());
    }
    return true;
  }
  if (const auto found = deferred_.find(command); found != deferred_.end()) {
    found->second(call);
    return true;
  }
  return false;
}

}  // namespace lumenote::bridge
