// Takes every admitted page call to where it is answered: the access check first, then a
// built-in service ("plugin:<service>|<command>") or the program's command handler. Whatever
// nobody answers fails with "Command {} not found".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/bridge/access_policy.h"
#include "core/bridge/command_call.h"
#include "core/bridge/dispatch.h"
#include "core/bridge/service.h"

namespace lumenote::bridge {

class Router {
 public:
  Router(const PageCapability& capability, CommandContext context)
      : capability_(capability), context_(std::move(context)) {}

  void add_service(std::shared_ptr<Service> service);

  // Checks, routes and answers one call. The call always settles, now or from a task.
  void handle(CommandCall call);

 private:
  const PageCapability& capability_;
  CommandContext context_;
  std::map<std::string, std::shared_ptr<Service>, std::less<>> services_;
};

}  // namespace lumenote::bridge
