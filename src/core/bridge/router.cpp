/*
 * Settles or hands on each page call: a refused one is rejected first, then the route picks the
 * command handler or a service registered by name.
 */
#include "core/bridge/router.h"

namespace lumenote::bridge {

void Router::add_service(std::shared_ptr<Service> service) {
  const std::string name(service->name());
  // Adding a second service under the same name replaces the first.
  services_[name] = std::move(service);
}

void Router::handle(CommandCall call) {
  const auto decision = check_page_access(capability_, call.name, call.caller.window_label,
                                          call.caller.webview_label, call.caller.origin);
  if (const auto* refused = std::get_if<AccessRefused>(&decision)) {
    call.responder.reject(refused->message);
    return;
  }
  const auto route = route_command(call.name);
  if (route.target == Route::Target::handler) {
    if (!dispatch_command(call, context_)) call.responder.reject(not_found_message(call.name));
    return;
  }
  // The call's name outlives the route's views only while the call is not moved; copy first.
  const std::string command(route.command);
  const auto service = services_.find(route.service);
  // A service that returns false has left the call unsettled, so the rejection below is its only
  // answer.
  if (service == services_.end() || !service->second->handle(command, call)) {
    call.responder.reject(not_found_message(command));
  }
}

}  // namespace lumenote::bridge
