#include "platform/gtk/page_bridge.h"

#include "core/base/js_escape.h"
#include "core/bridge/access_policy.h"
#include "core/bridge/transport.h"
#include "platform/gtk/web_scripts.h"

namespace lumenote::gtk {

// What a settled call needs to answer the page: the pending reply and a script context to
// make the reply's value in. Both are WebKit objects, so they are touched and released on the
// main thread only; so is `answered`.
struct PageBridge::PendingReply {
  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
  std::string command;
  std::uint64_t generation;  // of the document that made the call
  bool answered = false;
  std::shared_ptr<const ReplyTimingSink> timing;  // benchmark builds only
  gint64 received = 0;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::string name, std::uint64_t document,
               std::shared_ptr<const ReplyTimingSink> sink, gint64 received_at)
      : reply(webkit_script_message_reply_ref(r)), context(retain(c)), command(std::move(name)),
        generation(document), timing(std::move(sink)), received(received_at) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply); }

  // The reply forms are described in core/bridge/transport.h. A value's JSON text is handed to
  // the script engine as it is, without a tag copied in front: results can be many megabytes,
  // and every fresh copy of them costs more than the rest of the round trip.
  void answer(bridge::Settlement settlement) {
    if (answered) return;
    answered = true;
    ReplyTiming times{received, timing ? g_get_real_time() : 0, 0, 0, settlement.json.size()};
    GObjectPtr<JSCValue> value;
    if (settlement.kind == bridge::Settlement::Kind::value) {
      auto bytes = bytes_from_string(std::move(settlement.json));
      value = adopt(jsc_value_new_string_from_bytes(context.get(), bytes.get()));
    } else {
      value = adopt(jsc_value_new_array(context.get(), G_TYPE_STRING, settlement.json.c_str(), G_TYPE_NONE));
    }
    if (timing) times.value_made = g_get_real_time();
    webkit_script_message_reply_return_value(reply, value.get());
    if (timing) {
      times.returned = g_get_real_time();
      (*timing)(times);
    }
  }
};

namespace {

struct Delivery {
  std::shared_ptr<PageBridge::PendingReply> pending;
  bridge::Settlement settlement;
  std::weak_ptr<PageBridge*> bridge;
};

gboolean deliver_on_main(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  delivery->pending->answer(std::move(delivery->settlement));
  if (const auto bridge = delivery->bridge.lock(); bridge && *bridge) (*bridge)->forget(delivery->pending.get());
  return G_SOURCE_REMOVE;
}

// Adds a top-frame script run at document start, in `world` (null: the page's own world), in
// the documents whose address matches one of `patterns` (none: every document).
void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world,
                const std::vector<std::string>& patterns = {}) {
  const std::string text(source);
  std::vector<const char*> allow;
  for (const auto& pattern : patterns) allow.push_back(pattern.c_str());
  allow.push_back(nullptr);
  const char* const* allow_list = patterns.empty() ? nullptr : allow.data();
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               allow_list, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                     nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

PageBridge::PageBridge(bridge::Router& router, bridge::OwnSchemes own_schemes,
                       std::string invocation_key, std::string window_label)
    : router_(router),
      own_schemes_(std::move(own_schemes)),
      key_(std::move(invocation_key)),
      window_label_(std::move(window_label)) {}

PageBridge::~PageBridge() {
  *self_ = nullptr;
  if (manager_ && handler_id_ != 0) g_signal_handler_disconnect(manager_.get(), handler_id_);
  attach(nullptr, nullptr);
}

void PageBridge::install(WebKitUserContentManager* manager,
                         const std::vector<std::string>& script_patterns) {
  manager_ = retain(manager);
  add_script(manager, scripts::page_world_bridge(), nullptr, script_patterns);
  std::string relay(scripts::relay());
  constexpr std::string_view kPlaceholder = "__LUMENOTE_INVOCATION_KEY__";
  relay.replace(relay.find(kPlaceholder), kPlaceholder.size(), js::string_literal(key_));
  add_script(manager, relay, kWorldName, script_patterns);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         kWorldName);
  handler_id_ = g_signal_connect(manager, "script-message-with-reply-received::lumenote",
                                 G_CALLBACK(on_message), this);
}

void PageBridge::add_relay_world_script(WebKitUserContentManager* manager,
                                        std::string_view source) {
  add_script(manager, source, kWorldName);
}

void PageBridge::attach(WebKitWebView* view, std::shared_ptr<bridge::WebViewState> state,
                        std::function<void()> on_document_committed) {
  if (view_ != nullptr && load_handler_id_ != 0) g_signal_handler_disconnect(view_, load_handler_id_);
  load_handler_id_ = 0;
  view_ = view;
  view_state_ = std::move(state);
  on_document_committed_ = std::move(on_document_committed);
  committed_address_.clear();
  if (view_ != nullptr) {
    load_handler_id_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  }
}

void PageBridge::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& bridge = *static_cast<PageBridge*>(self);
  // Once committed, the active address is the new document's own (redirects done). From now on
  // calls are judged against it, and whatever the previous document held is dropped.
  const char* address = webkit_web_view_get_uri(view);
  bridge.committed_address_ = address ? address : "";
  if (bridge.view_state_) bridge.view_state_->document_generation.fetch_add(1, std::memory_order_acq_rel);
  if (bridge.on_document_committed_) bridge.on_document_committed_();
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<PageBridge*>(self)->handle_message(value, reply);
  return TRUE;
}

void PageBridge::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Benchmark builds time the call from here: reading the message is the client's own work.
  const gint64 received = timing_ ? g_get_real_time() : 0;
  if (view_ == nullptr || !view_state_ || !jsc_value_is_string(value)) return;
  const GCharPtr text(jsc_value_to_string(value));
  const auto message = bridge::split_relay_message(text ? text.get() : "");
  // No key or a wrong one: never answered. Only the relay knows the key, and it always sends
  // every part.
  if (!message || !bridge::keys_equal(message->key, key_)) return;

  auto request = bridge::read_bridge_request(message->request);
  const std::string command = request ? request->command : std::string();
  const auto generation = view_state_->document_generation.load(std::memory_order_acquire);
  // The sink may run on a task thread: it only moves the reply, whose last owner is then the
  // delivery or the in-flight list, both released on the main thread.
  auto pending = std::make_shared<std::shared_ptr<PendingReply>>(
      std::make_shared<PendingReply>(reply, jsc_value_get_context(value), command, generation, timing_,
                                     received));
  in_flight_.push_back(*pending);
  bridge::Responder responder(command, [pending, self = std::weak_ptr<PageBridge*>(self_)](bridge::Settlement settlement) {
    auto* delivery = new Delivery{std::move(*pending), std::move(settlement), self};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_on_main, delivery,
                               [](gpointer data) { delete static_cast<Delivery*>(data); });
  });
  if (!request) return responder.reject(request.error());
  auto origin = bridge::judge_caller(message->address, committed_address_, own_schemes_);
  if (!origin) return responder.reject(bridge::not_allowed_message(request->command));

  bridge::CallerInfo caller{window_label_, window_label_, std::move(*origin),
                            {std::string(message->document), generation}};
  router_.handle({std::move(request->command), std::move(request->arguments), std::move(caller),
                  std::move(responder)});
}

void PageBridge::forget(const PendingReply* pending) {
  std::erase_if(in_flight_, [pending](const auto& call) { return call.get() == pending; });
}

std::vector<std::string> PageBridge::document_lost(std::string_view message) {
  std::vector<std::string> interrupted;
  const auto generation = view_state_ ? view_state_->document_generation.load(std::memory_order_acquire) : 0;
  // Answered in a list of its own: answering touches nothing of the bridge, but the calls go
  // out of the list first, so nothing can answer them twice.
  auto calls = std::exchange(in_flight_, {});
  for (const auto& call : calls) {
    if (call->answered) continue;
    if (call->generation == generation) interrupted.push_back(call->command);
    call->answer(bridge::Settlement::error_message(message));
  }
  // No document is shown until the reload commits: pushes for the lost one go nowhere.
  if (view_state_) view_state_->document_generation.fetch_add(1, std::memory_order_acq_rel);
  return interrupted;
}

namespace {

class MainThreadPusher final : public bridge::PagePusher {
 public:
  explicit MainThreadPusher(std::weak_ptr<PageBridge*> bridge) : bridge_(std::move(bridge)) {}
  void push(const bridge::PageDocument& document, std::string json) override {
    struct Item {
      std::weak_ptr<PageBridge*> bridge;
      bridge::PageDocument document;
      std::string json;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* item = static_cast<Item*>(data);
          if (const auto bridge = item->bridge.lock(); bridge && *bridge) {
            (*bridge)->push(item->document, std::move(item->json));
          }
          return G_SOURCE_REMOVE;
        },
        new Item{bridge_, document, std::move(json)}, +[](gpointer data) { delete static_cast<Item*>(data); });
  }

 private:
  std::weak_ptr<PageBridge*> bridge_;
};

}  // namespace

std::shared_ptr<bridge::PagePusher> PageBridge::pusher() {
  return std::make_shared<MainThreadPusher>(self_);
}

void PageBridge::push(const bridge::PageDocument& document, std::string json) {
  // A push for a document that is gone is dropped here; one that crosses a commit still under
  // way in the web process is dropped by the relay, which compares the document's name.
  if (view_ == nullptr || !view_state_ || !view_state_->shows(document)) return;
  const std::string script = "__lumenoteRelay.push(" + js::string_literal(document.name) + ", " +
                             js::string_literal(json) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      kWorldName, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace lumenote::gtk
