// The web process side of raw-webview --extension: another way for a page to reach its program,
// measured against the page-world message handler. It gives the top frame's page world one
// function, rawNative(text), which sends the text to the web view as a WebKit user message and
// returns a Promise of the reply's text. Nothing runs in an isolated world and no DOM event is
// made: the call goes from the page's script to this native code, which can read the frame's
// address where page scripts cannot change it.
//
// Threads: everything runs on the web process's main thread.
#include <webkit/webkit-web-process-extension.h>

namespace {

// A call waiting for its reply: the Promise's two functions.
struct Call {
  JSCValue* resolve;
  JSCValue* reject;
};

void settle(GObject* page, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  JSCValue* outcome = nullptr;
  if (reply != nullptr) {
    gsize length = 0;
    const char* text = g_variant_get_string(webkit_user_message_get_parameters(reply), &length);
    // The text as it is, without a copy of its own first (a reply can be many megabytes).
    GBytes* bytes = g_bytes_new_static(text, length);
    JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(call->resolve), bytes);
    g_bytes_unref(bytes);
    outcome = jsc_value_function_call(call->resolve, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    g_object_unref(value);
    g_object_unref(reply);
  } else {
    outcome = jsc_value_function_call(call->reject, G_TYPE_STRING, error->message, G_TYPE_NONE);
    g_error_free(error);
  }
  g_object_unref(outcome);
  g_object_unref(call->resolve);
  g_object_unref(call->reject);
  delete call;
}

struct Request {
  WebKitWebPage* page;
  const char* text;
};

// Runs inside jsc_value_new_promise(), before rawNative() returns.
void send(JSCValue* resolve, JSCValue* reject, gpointer data) {
  const auto* request = static_cast<const Request*>(data);
  auto* call = new Call{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  WebKitUserMessage* message = webkit_user_message_new("call", g_variant_new_string(request->text));
  webkit_web_page_send_message_to_view(request->page, message, nullptr, settle, call);
}

JSCValue* raw_native(const char* text, gpointer page) {
  Request request{WEBKIT_WEB_PAGE(page), text};
  return jsc_value_new_promise(jsc_context_get_current(), send, &request);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(context, "rawNative", G_CALLBACK(raw_native), page,
                                              nullptr, JSC_TYPE_VALUE, 1, G_TYPE_STRING);
  jsc_context_set_value(context, "rawNative", function);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
