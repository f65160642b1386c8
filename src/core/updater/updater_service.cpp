#include "core/updater/updater_service.h"

#include "core/bridge/arguments.h"
#include "core/bridge/service.h"
#include "core/updater/endpoint.h"

namespace lumenote::updater {
namespace {

using bridge::ArgumentReader;
using bridge::CommandCall;

Result<std::vector<std::pair<std::string, std::string>>> read_header_pairs(const ArgumentReader& args) {
  auto value = args.optional_value("headers");
  if (!value) return fail(std::move(value).error());
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!*value) return pairs;
  const auto shape_failure = [&](const nlohmann::json& found) {
    return args.failure("headers", "invalid type: " + bridge::describe_json_value(found) +
                                       ", expected a sequence of [name, value] string pairs");
  };
  if (!(*value)->is_array()) return fail(shape_failure(**value));
  for (const auto& pair : **value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return fail(shape_failure(pair));
    }
    pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return pairs;
}

class UpdaterService final : public bridge::CommandTable {
 public:
  explicit UpdaterService(UpdaterServiceDeps deps)
      : CommandTable("updater"), deps_(std::make_shared<const UpdaterServiceDeps>(std::move(deps))) {
    on_deferred("check", [this](CommandCall& call) { check(call); });
  }

 private:
  void check(CommandCall& call) {
    auto request = read_check_request(call);
    if (!request) {
      call.responder.reject(request.error());
      return;
    }
    deps_->tasks->spawn([deps = deps_, request = std::move(*request), webview = call.caller.webview_label,
                         responder = std::make_shared<bridge::Responder>(std::move(call.responder))] {
      auto update = check_for_update(deps->context, request);
      if (!update) return responder->reject(update.error());
      if (!*update) return responder->resolve("null");
      const auto view = deps->web_views->find(webview);
      if (!view) return responder->reject("the calling web view is gone");
      auto record = std::make_shared<PendingUpdate>(std::move(**update));
      const auto rid = view->resources.add(record);
      auto result = check_result_json(rid, *record);
      if (!result) {
        static_cast<void>(view->resources.take(rid));
        return responder->reject(result.error());
      }
      responder->resolve(std::move(*result));
    });
  }

  std::shared_ptr<const UpdaterServiceDeps> deps_;
};

}  // namespace

Result<CheckRequest> read_check_request(const CommandCall& call) {
  const ArgumentReader args(call);
  auto pairs = read_header_pairs(args);
  if (!pairs) return fail(std::move(pairs).error());
  auto timeout = args.optional_unsigned("timeout");
  if (!timeout) return fail(std::move(timeout).error());
  auto proxy = args.optional_string("proxy");
  if (!proxy) return fail(std::move(proxy).error());
  auto target = args.optional_string("target");
  if (!target) return fail(std::move(target).error());
  auto allow_downgrades = args.optional_boolean("allowDowngrades");
  if (!allow_downgrades) return fail(std::move(allow_downgrades).error());

  CheckRequest request;
  auto headers = merge_headers(*pairs);
  if (!headers) return fail(std::move(headers).error());
  request.headers = std::move(*headers);
  if (*proxy) {
    auto address = parse_absolute_url(**proxy);
    if (!address) return fail(std::move(address).error());
    request.proxy = address->href();
  }
  if (*timeout) {
    // Beyond what a millisecond count holds, a limit is as good as none.
    constexpr auto kLongest = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 2);
    if (**timeout < kLongest) request.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(**timeout));
  }
  request.target = std::move(*target);
  request.allow_downgrades = allow_downgrades->value_or(false);
  return request;
}

void register_updater_service(bridge::Router& router, UpdaterServiceDeps deps) {
  router.add_service(std::make_shared<UpdaterService>(std::move(deps)));
}

}  // namespace lumenote::updater
