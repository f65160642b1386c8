// The lower bound the window-shell benchmark compares the client with: the least a GTK 4 +
// WebKitGTK 6.0 program does to show one page and answer page messages. One window, one web
// view with its own data folder, one reply-capable message handler "raw" in the page world.
//
//   raw-webview <address> <certificate.pem>
//               [--header-bar | --relay <page.js> <relay.js> | --extension <folder>]
//
// The certificate is trusted for 127.0.0.1 (the benchmark's loopback server). The handler
// answers "big" with a JSON text of 14,000,000 characters and anything else with the runtime
// information text, both as strings the page parses itself; "image:<path>" with the file's
// bytes in base64 (GLib's encoder), or an empty string when the file cannot be read. --header-bar gives the window a
// title bar like the client's (a header bar with a title and a menu button), whose drawing is a
// large part of a cold start under a software renderer; without it, an X server with no window
// manager shows no title bar at all.
//
// --relay takes the client's own page-side scripts instead of the page-world handler: the
// page's bridge in the page world, the relay with a fixed key in an isolated world, and the
// handler "lumenote" in that world, answering each request after checking the key (the
// relay's four-line message); "read_dropped_image" gets the 14 MB text, anything else the
// runtime information. The client's transport without the client: what its design costs.
//
// --extension loads the web process extension in <folder> (raw_extension.cpp): the page calls
// rawNative(text) instead of the message handler, and the text comes to the web view as a
// WebKit user message, answered the same way with the same texts. Another transport, measured
// as it is: what a call costs without script messages, isolated worlds or DOM events.
//
// It keeps the times of each message it answers and writes them to standard output as it ends
// (see times()).
//
// Threads: everything runs on the main thread.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kRuntimeInfo = R"({"desktop":true,"version":"0.1.6"})";
constexpr std::size_t kBigLength = 14'000'000;

// Built on first use, like the client's benchmark body, so start-up pays nothing for it.
GBytes* big_answer() {
  static GBytes* bytes = [] {
    auto* text = new std::string("{\"data\":\"");
    text->append(kBigLength, 'x');
    text->append("\"}");
    return g_bytes_new_with_free_func(text->data(), text->size(),
                                      [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  }();
  return bytes;
}

// When each message arrived, was read, had its answer made and was answered (µs of the wall
// clock), kept in memory and written as the program ends, as the client's benchmark build does
// with its own calls: the benchmark puts the hops of both programs side by side.
struct Times {
  gint64 received, answering, made, returned;
};
std::vector<Times>& times() {
  static auto* list = new std::vector<Times>();
  return *list;
}

// The key the relay sends with each request in --relay mode (64 hex digits, as the client's).
constexpr const char* kRelayKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A relay message: "<key>\n<document>\n<address>\n<request>". The request's command, or
// "" when the key is wrong or a part is missing.
std::string relay_command(const char* text) {
  const std::size_t key_length = std::strlen(kRelayKey);
  if (std::strncmp(text, kRelayKey, key_length) != 0 || text[key_length] != '\n') return "";
  const char* request = text + key_length + 1;
  for (int part = 0; part < 2 && request != nullptr; ++part) {
    request = std::strchr(request, '\n');
    if (request != nullptr) ++request;
  }
  if (request == nullptr) return "";
  return std::strstr(request, "\"read_dropped_image\"") != nullptr ? "big" : "runtime";
}

bool relay_mode = false;

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer) {
  const gint64 received = g_get_real_time();
  JSCContext* context = jsc_value_get_context(message);
  char* text = jsc_value_to_string(message);
  if (relay_mode) {
    const auto command = relay_command(text);
    g_free(text);
    if (command.empty()) return TRUE;  // never answered, as the client does
    text = g_strdup(command.c_str());
  }
  const gint64 answering = g_get_real_time();
  JSCValue* answer = nullptr;
  if (std::strcmp(text, "big") == 0) {
    answer = jsc_value_new_string_from_bytes(context, big_answer());
  } else if (g_str_has_prefix(text, "image:")) {
    char* contents = nullptr;
    gsize length = 0;
    gchar* encoded = g_file_get_contents(text + 6, &contents, &length, nullptr)
                         ? g_base64_encode(reinterpret_cast<const guchar*>(contents), length)
                         : g_strdup("");
    g_free(contents);
    GBytes* bytes = g_bytes_new_take(encoded, std::strlen(encoded));
    answer = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
  } else {
    answer = jsc_value_new_string(context, kRuntimeInfo);
  }
  g_free(text);
  const gint64 made = g_get_real_time();
  webkit_script_message_reply_return_value(reply, answer);
  times().push_back({received, answering, made, g_get_real_time()});
  g_object_unref(answer);
  return TRUE;
}

std::string file_text(const char* path) {
  gchar* contents = nullptr;
  if (!g_file_get_contents(path, &contents, nullptr, nullptr)) {
    std::fprintf(stderr, "raw-webview: cannot read %s\n", path);
    std::exit(1);
  }
  std::string text(contents);
  g_free(contents);
  return text;
}

void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The same bytes with their closing NUL, which a GVariant string holds: the text is a
// std::string's, so the NUL is there after it. No copy; `text` is kept while these live.
GBytes* with_nul(GBytes* text) {
  gsize length = 0;
  const void* data = g_bytes_get_data(text, &length);
  return g_bytes_new_with_free_func(data, length + 1, reinterpret_cast<GDestroyNotify>(g_bytes_unref),
                                    g_bytes_ref(text));
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  const gint64 received = g_get_real_time();
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return FALSE;
  const char* text = g_variant_get_string(parameters, nullptr);
  const gint64 answering = g_get_real_time();
  GVariant* answer = nullptr;
  if (std::strcmp(text, "big") == 0) {
    static GBytes* big = with_nul(big_answer());
    answer = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, big, TRUE);
  } else {
    answer = g_variant_new_string(kRuntimeInfo);
  }
  const gint64 made = g_get_real_time();
  webkit_user_message_send_reply(message, webkit_user_message_new("reply", answer));
  times().push_back({received, answering, made, g_get_real_time()});
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool header_bar = argc == 4 && std::strcmp(argv[3], "--header-bar") == 0;
  relay_mode = argc == 6 && std::strcmp(argv[3], "--relay") == 0;
  const bool extension_mode = argc == 5 && std::strcmp(argv[3], "--extension") == 0;
  if (argc != 3 && !header_bar && !relay_mode && !extension_mode) {
    std::fprintf(stderr, "usage: raw-webview <address> <certificate.pem> "
                         "[--header-bar | --relay <page.js> <relay.js> | --extension <folder>]\n");
    return 2;
  }
  if (extension_mode) {
    g_signal_connect(webkit_web_context_get_default(), "initialize-web-process-extensions",
                     G_CALLBACK(+[](WebKitWebContext* context, gpointer folder) {
                       webkit_web_context_set_web_process_extensions_directory(
                           context, static_cast<const char*>(folder));
                     }),
                     argv[4]);
  }
  if (!gtk_init_check()) {
    std::fprintf(stderr, "raw-webview: cannot open display\n");
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

  char* data_dir = g_build_filename(g_get_user_data_dir(), "raw-webview", nullptr);
  char* cache_dir = g_build_filename(g_get_user_cache_dir(), "raw-webview", nullptr);
  WebKitNetworkSession* session = webkit_network_session_new(data_dir, cache_dir);
  g_free(data_dir);
  g_free(cache_dir);
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], &error);
  if (certificate == nullptr) {
    std::fprintf(stderr, "raw-webview: %s\n", error->message);
    return 1;
  }
  webkit_network_session_allow_tls_certificate_for_host(session, certificate, "127.0.0.1");
  g_object_unref(certificate);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (relay_mode) {
    constexpr const char* kWorld = "lumenote-bridge";
    add_script(manager, file_text(argv[4]), nullptr);
    std::string relay = file_text(argv[5]);
    const std::string placeholder = "__LUMENOTE_INVOCATION_KEY__";
    relay.replace(relay.find(placeholder), placeholder.size(), std::string("'") + kRelayKey + "'");
    add_script(manager, relay, kWorld);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "lumenote", kWorld);
    g_signal_connect(manager, "script-message-with-reply-received::lumenote",
                     G_CALLBACK(on_message), nullptr);
  } else if (!extension_mode) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "raw", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::raw", G_CALLBACK(on_message),
                     nullptr);
  }

  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
  if (header_bar) {
    GtkWidget* header = gtk_header_bar_new();
    GtkWidget* menu_button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu_button), "open-menu-symbolic");
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), menu_button);
    gtk_window_set_titlebar(GTK_WINDOW(window), header);
    gtk_window_set_title(GTK_WINDOW(window), "raw-webview");
  }
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  auto* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                       "user-content-manager", manager, nullptr));
  gtk_window_set_child(GTK_WINDOW(window), view);
  if (extension_mode) {
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_present(GTK_WINDOW(window));

  // The benchmark ends a run with SIGTERM; leaving the loop lets WebKit close its processes.
  for (const int signal_number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(signal_number, +[](gpointer data) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(data));
      return G_SOURCE_CONTINUE;
    }, loop);
  }
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // The same lines as the client's: received, answering (the message read), made, returned.
  for (const Times& t : times()) {
    std::printf("raw-webview: reply %lld %lld %lld %lld\n", static_cast<long long>(t.received),
                static_cast<long long>(t.answering), static_cast<long long>(t.made),
                static_cast<long long>(t.returned));
  }
  return 0;
}
