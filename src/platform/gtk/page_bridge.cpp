#include "platform/gtk/page_bridge.h"

#include "core/base/js_escape.h"
#include "core/bridge/transport.h"
#include "platform/gtk/web_scripts.h"

namespace lumenote::gtk {
namespace {

// What a settled call needs to answer the page: the pending reply and a script context to
// make the reply's value in. Both are WebKit objects, so they are touched and released on the
// main thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(retain(c)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
};

struct Delivery {
  std::unique_ptr<PendingReply> pending;
  bridge::Settlement settlement;
};

// The reply forms are described in core/bridge/transport.h. A value's JSON text is handed to
// the script engine as it is, without a tag copied in front: results can be many megabytes,
// and every fresh copy of them costs more than the rest of the round trip.
gboolean deliver_on_main(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  JSCContext* context = delivery->pending->context.get();
  auto& settlement = delivery->settlement;
  GObjectPtr<JSCValue> value;
  if (settlement.kind == bridge::Settlement::Kind::value) {
    auto bytes = bytes_from_string(std::move(settlement.json));
    value = adopt(jsc_value_new_string_from_bytes(context, bytes.get()));
  } else {
    value = adopt(jsc_value_new_array(context, G_TYPE_STRING, settlement.json.c_str(), G_TYPE_NONE));
  }
  webkit_script_message_reply_return_value(delivery->pending->reply, value.get());
  return G_SOURCE_REMOVE;
}

void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
  const std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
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
}

void PageBridge::install(WebKitUserContentManager* manager) {
  manager_ = retain(manager);
  add_script(manager, scripts::page_world_bridge(), nullptr);
  std::string relay(scripts::relay());
  constexpr std::string_view kPlaceholder = "__LUMENOTE_INVOCATION_KEY__";
  relay.replace(relay.find(kPlaceholder), kPlaceholder.size(), js::string_literal(key_));
  add_script(manager, relay, kWorldName);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         kWorldName);
  handler_id_ = g_signal_connect(manager, "script-message-with-reply-received::lumenote",
                                 G_CALLBACK(on_message), this);
}

void PageBridge::add_relay_world_script(WebKitUserContentManager* manager,
                                        std::string_view source) {
  add_script(manager, source, kWorldName);
}

void PageBridge::attach(WebKitWebView* view) { view_ = view; }

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<PageBridge*>(self)->handle_message(value, reply);
  return TRUE;
}

void PageBridge::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (view_ == nullptr || !jsc_value_is_string(value)) return;
  auto text = GCharPtr(jsc_value_to_string(value));
  auto request = bridge::read_bridge_request(text.get(), key_);
  if (!request) return;  // no key, wrong key or malformed: dropped, never answered

  const char* address = webkit_web_view_get_uri(view_);
  bridge::CallerInfo caller{window_label_, window_label_,
                            bridge::classify_page(address ? address : "", own_schemes_)};
  auto pending = std::make_shared<std::unique_ptr<PendingReply>>(
      std::make_unique<PendingReply>(reply, jsc_value_get_context(value)));
  bridge::Responder responder(request->command, [pending](bridge::Settlement settlement) {
    auto* delivery = new Delivery{std::move(*pending), std::move(settlement)};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_on_main, delivery,
                               [](gpointer data) { delete static_cast<Delivery*>(data); });
  });
  router_.handle({std::move(request->command), std::move(request->arguments), std::move(caller),
                  std::move(responder)});
}

namespace {

class MainThreadPusher final : public bridge::PagePusher {
 public:
  explicit MainThreadPusher(std::weak_ptr<PageBridge*> bridge) : bridge_(std::move(bridge)) {}
  void push(std::string json) override {
    struct Item {
      std::weak_ptr<PageBridge*> bridge;
      std::string json;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* item = static_cast<Item*>(data);
          if (const auto bridge = item->bridge.lock(); bridge && *bridge) {
            (*bridge)->push(std::move(item->json));
          }
          return G_SOURCE_REMOVE;
        },
        new Item{bridge_, std::move(json)}, +[](gpointer data) { delete static_cast<Item*>(data); });
  }

 private:
  std::weak_ptr<PageBridge*> bridge_;
};

}  // namespace

std::shared_ptr<bridge::PagePusher> PageBridge::pusher() {
  return std::make_shared<MainThreadPusher>(self_);
}

void PageBridge::push(std::string json) {
  if (view_ == nullptr) return;
  const std::string script = "__lumenoteRelay.push(" + js::string_literal(json) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      kWorldName, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace lumenote::gtk
