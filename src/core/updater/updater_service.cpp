#include "core/updater/updater_service.h"

#include "core/bridge/arguments.h"
#include "core/bridge/page_channel.h"
#include "core/bridge/service.h"
#include "core/updater/endpoint.h"
#include "core/updater/test_key.h"
#include "core/updater/update_download.h"

namespace lumenote::updater {
namespace {

using bridge::ArgumentReader;
using bridge::CommandCall;

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The "headers" argument; nothing when it is absent or null.
Result<std::optional<HeaderPairs>> read_header_pairs(const ArgumentReader& args) {
  auto value = args.optional_value("headers");
  if (!value) return fail(std::move(value).error());
  // Absent is kept apart from an empty array: for a download, absent keeps the headers stored by
  // the check, while [] replaces them with none.
  if (!*value) return std::optional<HeaderPairs>();
  HeaderPairs pairs;
  const auto shape_failure = [&](const nlohmann::json& found) {
    return args.failure("headers", "invalid type: " + bridge::describe_json_value(found) +
                                       ", expected a sequence of [name, value] string pairs");
  };
  if (!(*value)->is_array()) return fail(shape_failure(**value));
  for (const auto& pair : **value) {
    // The message describes the offending element rather than the whole array, so for
    // [["a","b"],["c",1]] it is about the second pair.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return fail(shape_failure(pair));
    }
    pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return std::optional<HeaderPairs>(std::move(pairs));
}

// A time limit in milliseconds; beyond what a millisecond count holds, as good as none.
std::optional<std::chrono::milliseconds> time_limit(std::optional<std::uint64_t> milliseconds) {
  constexpr auto kLongest = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 2);
  // Dropping large values first keeps the signed cast below from overflowing. Zero is not treated
  // as absent: it passes through as a limit of 0 ms.
  if (!milliseconds || *milliseconds >= kLongest) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(*milliseconds));
}

// The download's arguments as read, before the record is looked up.
struct DownloadArguments {
  std::uint32_t rid = 0;
  std::uint64_t channel = 0;
  std::optional<HeaderPairs> headers;
  std::optional<std::uint64_t> timeout;
};

Result<DownloadArguments> read_download_arguments(const CommandCall& call) {
  const ArgumentReader args(call);
  DownloadArguments read;
  // The order of the reads decides which error the page sees when several arguments are bad: rid,
  // onEvent, headers, timeout. Only the shape of the headers is checked here; their syntax waits
  // for download_headers.
  auto rid = args.unsigned32("rid");
  if (!rid) return fail(std::move(rid).error());
  read.rid = *rid;
  auto channel = bridge::read_channel_id(args, "onEvent");
  if (!channel) return fail(std::move(channel).error());
  read.channel = *channel;
  auto headers = read_header_pairs(args);
  if (!headers) return fail(std::move(headers).error());
  read.headers = std::move(*headers);
  auto timeout = args.optional_unsigned("timeout");
  if (!timeout) return fail(std::move(timeout).error());
  read.timeout = *timeout;
  return read;
}

Result<void> install_with(const UpdaterServiceDeps& deps, const PendingUpdate& update,
                          std::span<const std::uint8_t> archive) {
  if (!deps.install) return fail("this build cannot install updates");
  if (auto trusted = refuse_published_test_key(update.public_key, deps.test_build); !trusted) return trusted;
  return deps.install(update, archive);
}

// Argument and lookup errors are answered straight from the handler through call.responder. Once a
// task is spawned the responder has been moved away, so from then on only the task may answer.
class UpdaterService final : public bridge::CommandTable {
 public:
  explicit UpdaterService(UpdaterServiceDeps deps)
      : CommandTable("updater"), deps_(std::make_shared<const UpdaterServiceDeps>(std::move(deps))) {
    on_deferred("check", [this](CommandCall& call) { check(call); });
    on_deferred("download", [this](CommandCall& call) { download(call, false); });
    on_deferred("download_and_install", [this](CommandCall& call) { download(call, true); });
    on_deferred("install", [this](CommandCall& call) { install(call); });
  }

 private:
  void check(CommandCall& call) {
    auto request = read_check_request(call);
    if (!request) {
      call.responder.reject(request.error());
      return;
    }
    // The task may run after the call has ended, so it takes the responder and a copy of the
    // caller's label instead of a reference to the call.
    deps_->tasks->spawn([deps = deps_, request = std::move(*request), webview = call.caller.webview_label,
                         responder = std::make_shared<bridge::Responder>(std::move(call.responder))] {
      auto update = check_for_update(deps->context, request);
      if (!update) return responder->reject(update.error());
      // No update is a success with a JSON null, and no record is stored for it.
      if (!*update) return responder->resolve("null");
      // Looked up only after the request, since the web view may have closed meanwhile and its
      // table is where the record has to go.
      const auto view = deps->web_views->find(webview);
      if (!view) return responder->reject("the calling web view is gone");
      auto record = std::make_shared<PendingUpdate>(std::move(**update));
      // Stored before the JSON is built because the answer contains the rid. If building it fails,
      // the record is taken out again, as the page would never learn its rid.
      const auto rid = view->resources.add(record);
      auto result = check_result_json(rid, *record);
      if (!result) {
        static_cast<void>(view->resources.take(rid));
        return responder->reject(result.error());
      }
      responder->resolve(std::move(*result));
    });
  }

  // "download" keeps the verified archive for "install"; "download_and_install" goes on to
  // install it at once.
  void download(CommandCall& call, bool and_install) {
    auto arguments = read_download_arguments(call);
    if (!arguments) return call.responder.reject(arguments.error());
    const auto view = deps_->web_views->find(call.caller.webview_label);
    // A missing web view and a rid with no pending update end in the same message.
    const auto pending = view ? view->resources.get<PendingUpdate>(arguments->rid) : nullptr;
    if (!pending) return call.responder.reject(invalid_resource_message(arguments->rid));
    // A copy: what this download changes stays out of the stored record.
    auto update = std::make_shared<PendingUpdate>(*pending);
    DownloadRequest request;
    if (arguments->headers) {
      // Header syntax is checked after the lookup, so an invalid rid is reported ahead of a bad
      // header.
      auto headers = download_headers(*arguments->headers);
      if (!headers) return call.responder.reject(headers.error());
      request.headers = std::move(*headers);
    }
    request.timeout = time_limit(arguments->timeout);
    bridge::PageChannel channel(view->pusher, call.caller.document, arguments->channel);
    // Unlike check, the web view is found before the task starts and is captured, so the archive
    // is stored in the same view that held the pending record.
    deps_->tasks->spawn([deps = deps_, view, update, request = std::move(request), channel, and_install,
                         responder = std::make_shared<bridge::Responder>(std::move(call.responder))] {
      // Capturing the channel by reference is enough here: it names the task's own copy, and
      // download_update returns before that copy goes away.
      auto bytes = download_update(deps->context, *update, request,
                                   [&channel](const std::string& message) { channel.send(message); });
      if (!bytes) return responder->reject(bytes.error());
      // On this path the archive never enters the resource table; it lives as long as the task,
      // and the page gets null instead of a rid.
      if (and_install) {
        auto installed = install_with(*deps, *update, *bytes);
        if (!installed) return responder->reject(installed.error());
        return responder->resolve("null");
      }
      const auto rid = view->resources.add(std::make_shared<DownloadedUpdate>(std::move(*bytes)));
      // A bare decimal number is already valid JSON, so the rid needs no writer.
      responder->resolve(std::to_string(rid));
    });
  }

  // Installs a kept download; a successful install releases it, the pending update stays.
  void install(CommandCall& call) {
    const ArgumentReader args(call);
    auto update_rid = args.unsigned32("updateRid");
    if (!update_rid) return call.responder.reject(update_rid.error());
    auto bytes_rid = args.unsigned32("bytesRid");
    if (!bytes_rid) return call.responder.reject(bytes_rid.error());
    const auto view = deps_->web_views->find(call.caller.webview_label);
    const auto update = view ? view->resources.get<PendingUpdate>(*update_rid) : nullptr;
    if (!update) return call.responder.reject(invalid_resource_message(*update_rid));
    const auto downloaded = view->resources.get<DownloadedUpdate>(*bytes_rid);
    if (!downloaded) return call.responder.reject(invalid_resource_message(*bytes_rid));
    // The installer receives a span over downloaded->bytes, not a copy, so the captured record has
    // to stay until install_with returns.
    deps_->tasks->spawn([deps = deps_, view, update, downloaded, bytes_rid = *bytes_rid,
                         responder = std::make_shared<bridge::Responder>(std::move(call.responder))] {
      auto installed = install_with(*deps, *update, downloaded->bytes);
      if (!installed) return responder->reject(installed.error());
      // Reached only after success, so a failed install leaves the archive in place and the page
      // can try again with the same bytesRid.
      static_cast<void>(view->resources.take(bytes_rid));
      responder->resolve("null");
    });
  }

  // Tasks capture this pointer rather than the service itself, so a running task keeps its context
  // and installer even if the service is destroyed first.
  std::shared_ptr<const UpdaterServiceDeps> deps_;
};

}  // namespace

Result<CheckRequest> read_check_request(const CommandCall& call) {
  const ArgumentReader args(call);
  // Every argument is read for its type before header syntax and the proxy URL are checked, so a
  // mistyped allowDowngrades is reported ahead of a malformed header name.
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
  // Here absent and empty headers mean the same. Unlike download_headers, which keeps each pair,
  // this goes through merge_headers.
  auto headers = merge_headers(pairs->value_or(HeaderPairs()));
  if (!headers) return fail(std::move(headers).error());
  request.headers = std::move(*headers);
  if (*proxy) {
    auto address = parse_absolute_url(**proxy);
    if (!address) return fail(std::move(address).error());
    // Stores the parsed URL's serialized form, not the text the page sent.
    request.proxy = address->href();
  }
  request.timeout = time_limit(*timeout);
  request.target = std::move(*target);
  // Downgrades are refused unless the page asks for them: an absent argument counts as false.
  request.allow_downgrades = allow_downgrades->value_or(false);
  return request;
}

void register_updater_service(bridge::Router& router, UpdaterServiceDeps deps) {
  router.add_service(std::make_shared<UpdaterService>(std::move(deps)));
}

}  // namespace lumenote::updater
