#include "platform/gtk/shell.h"

#include <glib-unix.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <vector>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "core/base/start_environment.h"
#include "core/base/translate.h"
#include "core/bridge/transport.h"
#include "core/gui/window_geometry.h"
#include "core/shell/pages.h"
#include "platform/gtk/app_icon.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/gtk/page_bridge.h"
#include "platform/gtk/shell_state.h"

namespace lumenote::gtk {

struct Shell::Impl {
  const config::ShellConfig& config;
  bridge::Router& router;
  shell::SingleInstance instance;
  ShellOptions options;
  GObjectPtr<GtkApplication> application;
  GObjectPtr<WebKitWebContext> web_context;
  shell::MemoryPressure memory;  // the web processes' memory figures
  GObjectPtr<WebKitNetworkSession> network_session;
  GObjectPtr<WebKitUserContentManager> content_manager;
  std::unique_ptr<PageBridge> page_bridge;
  std::unique_ptr<PageKeeper> page_keeper;  // while the web view lives
  ShellState state;
  GtkWindow* window = nullptr;  // owned by the application
  WebKitWebView* web_view = nullptr;
  guint instance_watch = 0;
  std::vector<guint> signal_watches;
  // The download waiting for the user to choose where it goes, and the dialog asking.
  GObjectPtr<WebKitDownload> pending_download;
  GObjectPtr<GtkFileChooserNative> download_dialog;
  // The web view until the window takes it; last, so it goes first while the rest still stands.
  GObjectPtr<WebKitWebView> unplaced_view;

  Impl(const config::ShellConfig& c, bridge::Router& r, shell::SingleInstance i,
       std::shared_ptr<files::AllowedPaths> allowed, std::shared_ptr<bridge::WebViews> views,
       ShellOptions o)
      : config(c), router(r), instance(std::move(i)), options(std::move(o)) {
    state.config = &config;
    state.allowed_paths = std::move(allowed);
    state.web_views = std::move(views);
    state.on_menu_item_chosen = options.on_menu_item_chosen;
  }
  ~Impl() {
    if (instance_watch != 0) g_source_remove(instance_watch);
    for (const auto watch : signal_watches) g_source_remove(watch);
    if (download_dialog) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(download_dialog.get()));
  }

  Result<void> build();
  // Test builds: the network process trusts the tests' certificate for their hosts. A network
  // process started again (after the last one went away) has forgotten it.
  void trust_test_certificate() {
    for (const auto& host : options.trusted_hosts) {
      webkit_network_session_allow_tls_certificate_for_host(network_session.get(), trusted_certificate.get(),
                                                            host.c_str());
    }
  }
  GObjectPtr<GTlsCertificate> trusted_certificate;
  bool trust_renewed = false;  // since the last page committed
  void create_web_view();
  void create_window();
  void install_actions();
  GMenuModel* build_menu();
  void present();
  int reported_scale = 0;  // the window's scale factor told to on_window_scale last
  void report_window_scale();
  void choose_download_destination(WebKitDownload* download, const char* suggested_name);
};

namespace {

const config::WindowConfig& main_window(const config::ShellConfig& config) {
  return config.windows.front();
}

// --- the shell's own scheme ------------------------------------------------------------------

void serve_own_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto& config = *static_cast<const config::ShellConfig*>(data);
  const char* address = webkit_uri_scheme_request_get_uri(request);
  // WebKit calls this before it applies CORS: a fetch from a web page carries an Origin header,
  // a navigation to the page does not. Only navigations and the shell's own pages are served.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const bool foreign = origin != nullptr &&
                       !shell::is_own_origin(config, origin);
  const auto* page = foreign ? nullptr : shell::own_scheme_page(config, address ? address : "");
  if (page == nullptr) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The page is stored compressed; it is inflated as WebKit reads it.
  auto compressed = adopt(g_memory_input_stream_new_from_data(page->gzip_body.data(),
                                                              static_cast<gssize>(page->gzip_body.size()),
                                                              nullptr));
  auto inflater = adopt(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
  auto stream = adopt(g_converter_input_stream_new(compressed.get(), G_CONVERTER(inflater.get())));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), -1));
  webkit_uri_scheme_response_set_content_type(response.get(), page->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- web view signals ------------------------------------------------------------------------

// A launch context that gives the program it starts `environment` alone. GIO starts a
// context's environment from this process's own, which holds what the client set for itself.
GObjectPtr<GAppLaunchContext> launch_context(const Environment& environment) {
  auto context = adopt(g_app_launch_context_new());
  const auto name_of = [](std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); };
  const auto own = Environment::of_this_process();
  for (const auto& entry : own.entries()) g_app_launch_context_unsetenv(context.get(), name_of(entry).c_str());
  for (const auto& entry : environment.entries()) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) continue;
    g_app_launch_context_setenv(context.get(), name_of(entry).c_str(), entry.c_str() + equals + 1);
  }
  return context;
}

// Opens `address` outside the window: web addresses in the browser, mail addresses (reduced to
// recipients, subject and body) in the mail client, nothing else. They start with the
// environment the client was started with.
void open_externally(const char* address) {
  if (const auto external = shell::external_address(address ? address : "")) {
    const auto context = launch_context(start_environment());
    g_app_info_launch_default_for_uri(external->c_str(), context.get(), nullptr);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Interned and lowercase; not freed.
  const char* scheme = address ? g_uri_peek_scheme(address) : nullptr;
  const bool mail = g_strcmp0(scheme, "mailto") == 0;
  // target="_blank", window.open and mail links leave the window, which stays put.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && !mail) return FALSE;
  // Only a user's click opens anything, so a page cannot open browser windows by itself.
  if (webkit_navigation_action_is_user_gesture(action)) open_externally(address);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void show_load_failure(Shell::Impl& impl, const char* failing_uri, const char* reason) {
  if (!impl.page_keeper) return;
  impl.page_keeper->show_failure(failing_uri ? failing_uri : "", reason ? reason : "",
                                 shell::FailureKind::unreachable);
}

// The web processes' memory figures for this machine: see core/shell/page_recovery.h and
// docs/linux-shell.md. `limit_mb`, when not 0, replaces the limit (test builds).
shell::MemoryPressure memory_figures(unsigned limit_mb) {
  const auto pages = sysconf(_SC_PHYS_PAGES);
  const auto page_size = sysconf(_SC_PAGESIZE);
  const std::uint64_t memory = pages > 0 && page_size > 0
                                   ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                                   : 0;
  auto figures = shell::memory_pressure_for(memory);
  if (limit_mb != 0) figures.limit_mb = limit_mb;
  return figures;
}

// WebKit's part of them: releasing caches. Its kill threshold stays 0 (never): its measure of
// a process can be many times too high for a moment, so the page keeper ends a process over
// the limit by a measure of its own.
WebKitMemoryPressureSettings* memory_pressure_settings(const shell::MemoryPressure& figures) {
  auto* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, figures.limit_mb);
  // Set the strict threshold first: WebKit refuses a conservative one above the strict one.
  webkit_memory_pressure_settings_set_strict_threshold(settings, figures.strict);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, figures.conservative);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, figures.poll_interval);
  return settings;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
                        gpointer data) {
  // Cancelled loads (a new navigation started) and downloads are not failures to show.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_MEDIA_ERROR, WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD)) {
    return FALSE;
  }
  show_load_failure(*static_cast<Shell::Impl*>(data), failing_uri, error->message);
  return TRUE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* view, char* failing_uri, GTlsCertificate* certificate,
                                        GTlsCertificateFlags, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  // Test builds: the tests' own certificate, refused by a network process that started after
  // the first one went away: trusted again, and the address tried once more.
  if (impl.trusted_certificate && !impl.trust_renewed &&
      g_tls_certificate_is_same(certificate, impl.trusted_certificate.get())) {
    impl.trust_renewed = true;
    impl.trust_test_certificate();
    webkit_web_view_load_uri(view, failing_uri);
    return TRUE;
  }
  show_load_failure(impl, failing_uri, "TLS certificate not trusted");
  return TRUE;
}

// WebKit would save a download that a page starts (a link with `download`, an attachment
// response) into the Downloads folder without asking anyone. Here it waits for the user's choice.
void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, char* suggested_name, gpointer impl) -> gboolean {
                     static_cast<Shell::Impl*>(impl)->choose_download_destination(d, suggested_name);
                     return TRUE;  // the destination is set, or the download cancelled, later
                   }),
                   self);
}

}  // namespace

std::string shell_version_text(std::string_view version) {
  return "lumenote-shell " + std::string(version) + " (GTK " + std::to_string(gtk_get_major_version()) +
         "." + std::to_string(gtk_get_minor_version()) + "." + std::to_string(gtk_get_micro_version()) +
         "; WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()) + ")";
}

std::string web_data_dir(const config::ShellConfig& config) {
  GCharPtr path(g_build_filename(g_get_user_data_dir(), config.identity.identifier.c_str(), nullptr));
  return path.get();
}

std::string web_cache_dir(const config::ShellConfig& config) {
  GCharPtr path(g_build_filename(g_get_user_cache_dir(), config.identity.identifier.c_str(), nullptr));
  return path.get();
}

Result<void> Shell::Impl::build() {
  const auto data_dir = web_data_dir(config);
  const auto cache_dir = web_cache_dir(config);
  if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0) {
    return fail("cannot create the web data folder " + data_dir);
  }

  application = adopt(gtk_application_new(config.identity.identifier.c_str(),
                                          G_APPLICATION_NON_UNIQUE));
  g_set_application_name(config.identity.product_name.c_str());

  // Cookies and storage persist in the data folder; cookies need their own storage file.
  network_session = adopt(webkit_network_session_new(data_dir.c_str(), cache_dir.c_str()));
  GCharPtr cookie_file(g_build_filename(data_dir.c_str(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(network_session.get()), cookie_file.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  if (!options.trusted_certificate_pem.empty()) {
    GError* raw_error = nullptr;
    auto certificate = adopt(g_tls_certificate_new_from_pem(options.trusted_certificate_pem.c_str(),
                                                            -1, &raw_error));
    GErrorPtr error(raw_error);
    if (!certificate) return fail(std::string("test certificate: ") + error->message);
    trusted_certificate = std::move(certificate);
    trust_test_certificate();
  }

  g_signal_connect(network_session.get(), "download-started", G_CALLBACK(on_download_started), this);

  memory = memory_figures(options.memory_limit_mb);
  auto* memory_settings = memory_pressure_settings(memory);
  web_context = adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory_settings, nullptr)));
  webkit_memory_pressure_settings_free(memory_settings);
  webkit_web_context_register_uri_scheme(web_context.get(), config.own_schemes.page_scheme.c_str(),
                                         serve_own_scheme, const_cast<config::ShellConfig*>(&config),
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web_context.get()),
      config.own_schemes.page_scheme.c_str());

  content_manager = adopt(webkit_user_content_manager_new());
  std::string key;
  try {
    key = bridge::generate_invocation_key();
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  page_bridge = std::make_unique<PageBridge>(router, config.own_schemes, std::move(key),
                                             main_window(config).label);
  if (options.on_reply_timing) page_bridge->time_replies(options.on_reply_timing);
  page_bridge->install(content_manager.get(),
                       options.bridge_in_every_document
                           ? std::vector<std::string>{}
                           : bridge::bridge_script_patterns(config.own_schemes,
                                                            config.addresses.service_origin));
  if (!options.relay_world_test_script.empty()) {
    page_bridge->add_relay_world_script(content_manager.get(), options.relay_world_test_script);
  }

  state.application = application.get();
  register_gtk_services(router, state);

  create_web_view();
  // After the load has started: the icon theme costs about 7 ms to set up, and the window asks
  // for its icon only when it is built.
  if (!options.icon_theme_location.empty()) register_app_icon(options.icon_theme_location.c_str());

  g_signal_connect(application.get(), "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                     auto& impl = *static_cast<Impl*>(self);
                     if (impl.window == nullptr) impl.create_window();
                     impl.present();
                   }),
                   this);
  g_signal_connect(application.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<Impl*>(self)->install_actions();
                   }),
                   this);

  // SIGTERM and SIGINT end the event loop like Quit does, so web data is written out.
  for (const int signal_number : {SIGTERM, SIGINT}) {
    signal_watches.push_back(g_unix_signal_add(signal_number, +[](gpointer self) -> gboolean {
      g_application_quit(G_APPLICATION(static_cast<Impl*>(self)->application.get()));
      return G_SOURCE_CONTINUE;
    }, this));
  }

  if (instance.role() == shell::SingleInstance::Role::primary) {
    instance_watch = g_unix_fd_add(
        instance.listening_fd(), G_IO_IN,
        +[](gint, GIOCondition, gpointer self) -> gboolean {
          auto& impl = *static_cast<Impl*>(self);
          if (impl.instance.take_activation_requests() > 0 && impl.window) {
            impl.present();
            if (impl.options.on_presented_for_later_start) impl.options.on_presented_for_later_start();
          }
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  return {};
}

void Shell::Impl::present() { gtk_window_present(window); }

// Where the window's icon name leads at the window's scale: the desktop draws the window icon
// at 32 px (a task bar, a window switcher), the About window its logo at 128 (GTK's large icon
// size in that window). A Wayland compositor may tell the scale only after the window shows.
void Shell::Impl::report_window_scale() {
  if (window == nullptr || !options.on_window_scale) return;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  if (scale == reported_scale) return;
  reported_scale = scale;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const char* name = config.identity.identifier.c_str();
  const auto describe = [&](int size) {
    const auto image = icon_image(display, name, size, scale);
    return std::to_string(size) + " px from a " + std::to_string(image.width) + " px image (" +
           (image.address.empty() ? "none" : image.address) + ")";
  };
  options.on_window_scale("window scale " + std::to_string(scale) + ": icon at " + describe(32) +
                          ", About logo at " + describe(128));
}

// A save dialog proposing the server's name, in the Downloads folder (or the home folder when
// there is none). Accepting saves there (the dialog has asked before replacing a file);
// cancelling cancels the download, so nothing is written. One dialog at a time: a download
// that starts while one is up is cancelled, so a page cannot pile dialogs on the user.
void Shell::Impl::choose_download_destination(WebKitDownload* download, const char* suggested_name) {
  if (download_dialog) {
    webkit_download_cancel(download);
    return;
  }
  download_dialog = adopt(gtk_file_chooser_native_new(i18n::tr("Save Download"), window,
                                                      GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(download_dialog.get()), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(download_dialog.get());
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const char* folder = downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR) ? downloads
                                                                                        : g_get_home_dir();
  auto start = adopt(g_file_new_for_path(folder));
  gtk_file_chooser_set_current_folder(chooser, start.get(), nullptr);
  gtk_file_chooser_set_current_name(
      chooser, shell::download_file_name(suggested_name ? suggested_name : "").c_str());
  pending_download = retain(download);
  g_signal_connect(download_dialog.get(), "response",
                   G_CALLBACK(+[](GtkNativeDialog* native, int response, gpointer self) {
                     auto& impl = *static_cast<Impl*>(self);
                     const auto waiting = std::move(impl.pending_download);
                     auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native)));
                     const GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
                     if (response == GTK_RESPONSE_ACCEPT && path) {
                       webkit_download_set_allow_overwrite(waiting.get(), TRUE);
                       webkit_download_set_destination(waiting.get(), path.get());
                     } else {
                       webkit_download_cancel(waiting.get());
                     }
                     gtk_native_dialog_destroy(native);
                     impl.download_dialog.reset();
                   }),
                   this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(download_dialog.get()));
}

void Shell::Impl::install_actions() {
  auto* app = G_ACTION_MAP(application.get());
  const GActionEntry app_entries[] = {
      {"about", +[](GSimpleAction*, GVariant*, gpointer self) {
         auto& impl = *static_cast<Impl*>(self);
         gtk_show_about_dialog(impl.window, "program-name", impl.config.identity.product_name.c_str(),
                               "version", impl.config.identity.version.c_str(), "comments",
                               i18n::tr("Writes and illustrates Xiaohongshu posts with AI."),
                               "logo-icon-name", impl.config.identity.identifier.c_str(), nullptr);
       }, nullptr, nullptr, nullptr, {}},
      {"quit", +[](GSimpleAction*, GVariant*, gpointer self) {
         g_application_quit(G_APPLICATION(static_cast<Impl*>(self)->application.get()));
       }, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(app, app_entries, G_N_ELEMENTS(app_entries), this);

  const char* const quit_accels[] = {"<Control>q", nullptr};
  const char* const close_accels[] = {"<Control>w", nullptr};
  const char* const fullscreen_accels[] = {"F11", nullptr};
  const char* const minimize_accels[] = {"<Control>m", nullptr};
  gtk_application_set_accels_for_action(application.get(), "app.quit", quit_accels);
  gtk_application_set_accels_for_action(application.get(), "win.close", close_accels);
  gtk_application_set_accels_for_action(application.get(), "win.fullscreen", fullscreen_accels);
  gtk_application_set_accels_for_action(application.get(), "win.minimize", minimize_accels);
}

GMenuModel* Shell::Impl::build_menu() {
  using Kind = config::MenuItem::Kind;
  // The Linux counterparts of the standard menu items; items with no meaning here (Services,
  // Hide, Hide Others, separators) are left out, see docs/linux-shell.md.
  struct Entry {
    Kind kind;
    const char* label;
    const char* action;
  };
  using i18n::noop;
  static constexpr Entry kEntries[] = {
      {Kind::about, noop("About"), "app.about"},
      {Kind::quit, noop("Quit"), "app.quit"},
      {Kind::close_window, noop("Close Window"), "win.close"},
      {Kind::undo, noop("Undo"), "win.edit::Undo"},
      {Kind::redo, noop("Redo"), "win.edit::Redo"},
      {Kind::cut, noop("Cut"), "win.edit::Cut"},
      {Kind::copy, noop("Copy"), "win.edit::Copy"},
      {Kind::paste, noop("Paste"), "win.edit::Paste"},
      {Kind::select_all, noop("Select All"), "win.edit::SelectAll"},
      {Kind::fullscreen, noop("Full Screen"), "win.fullscreen"},
      {Kind::minimize, noop("Minimize"), "win.minimize"},
      {Kind::maximize, noop("Maximize"), "win.maximize"},
  };
  GMenu* bar = g_menu_new();
  for (const auto& menu : config.menu) {
    if (menu.items.empty()) continue;  // an empty Help menu means nothing in a menu button
    auto submenu = adopt(g_menu_new());
    for (const auto& item : menu.items) {
      for (const auto& entry : kEntries) {
        if (entry.kind == item.kind) g_menu_append(submenu.get(), i18n::tr(entry.label), entry.action);
      }
    }
    g_menu_append_submenu(bar, i18n::tr(menu.title.c_str()), G_MENU_MODEL(submenu.get()));
  }
  return G_MENU_MODEL(bar);
}

namespace {

// The window's file drags as the four notifications. GTK hands over the file list only once it
// has arrived (with preload, at the first motion, not at "enter"), so "entered" goes out then.
// GTK also sends "leave" after a drop; only a leave without a drop means the drag left.
struct DropWatch {
  std::function<void(const drop::DropEvent&)> notify;
  bool announced = false;
  bool dropped = false;
};

std::vector<std::string> dropped_paths(const GValue* value) {
  std::vector<std::string> paths;
  if (value == nullptr || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
  auto* files = static_cast<GdkFileList*>(g_value_get_boxed(value));
  GSList* list = files != nullptr ? gdk_file_list_get_files(files) : nullptr;
  for (GSList* item = list; item != nullptr; item = item->next) {
    if (char* path = g_file_get_path(G_FILE(item->data))) {  // null for non-local files
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_slist_free(list);
  return paths;
}

// GTK places the pointer in the web view's logical pixels; the page is told physical ones.
gui::Point physical_point(GtkDropTarget* target, double x, double y) {
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(target));
  return gui::pointer_to_physical(x, y, gtk_widget_get_scale_factor(widget));
}

void watch_drops(GtkWidget* widget, std::function<void(const drop::DropEvent&)> notify) {
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  gtk_drop_target_set_preload(target, TRUE);
  // The web view would take the drop itself; in the capture phase the shell sees it first.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  auto* watch = new DropWatch{std::move(notify)};
  g_object_set_data_full(G_OBJECT(target), "lumenote-drop-watch", watch,
                         +[](gpointer data) { delete static_cast<DropWatch*>(data); });
  g_signal_connect(target, "enter", G_CALLBACK(+[](GtkDropTarget*, double, double, gpointer data) {
                     auto& w = *static_cast<DropWatch*>(data);
                     w.announced = false;
                     w.dropped = false;
                     return GDK_ACTION_COPY;
                   }),
                   watch);
  g_signal_connect(target, "motion",
                   G_CALLBACK(+[](GtkDropTarget* t, double x, double y, gpointer data) {
                     auto& w = *static_cast<DropWatch*>(data);
                     const GValue* value = gtk_drop_target_get_value(t);
                     if (!w.announced && value != nullptr) {
                       w.announced = true;
                       w.notify(drop::DragEntered{dropped_paths(value), physical_point(t, x, y)});
                     } else if (w.announced) {
                       w.notify(drop::DragMoved{physical_point(t, x, y)});
                     }
                     return GDK_ACTION_COPY;
                   }),
                   watch);
  g_signal_connect(target, "leave", G_CALLBACK(+[](GtkDropTarget*, gpointer data) {
                     auto& w = *static_cast<DropWatch*>(data);
                     if (!w.dropped) w.notify(drop::DragLeft{});
                   }),
                   watch);
  g_signal_connect(target, "drop",
                   G_CALLBACK(+[](GtkDropTarget* t, const GValue* value, double x, double y,
                                  gpointer data) {
                     auto& w = *static_cast<DropWatch*>(data);
                     w.dropped = true;
                     w.notify(drop::Dropped{dropped_paths(value), physical_point(t, x, y)});
                     return TRUE;
                   }),
                   watch);
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(target));
}

// What a window adds around its content at its default size: the title bar, and where GTK
// draws the frame itself without a compositor (an X server with no window manager, say) a
// border and padding. GTK's measure of the window is its content's and the title bar's with the
// window's own frame around them, so the frame is what the window measures beyond those two.
// Known before the first frame, the window opens at its size instead of correcting it after
// its first frame, which would lay out and draw the whole window twice while the page loads.
config::Size window_frame(GtkWindow* window, GtkWidget* content) {
  int window_width = 0;
  int window_height = 0;
  int content_width = 0;
  int content_height = 0;
  int title_width = 0;
  gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_HORIZONTAL, -1, &window_width, nullptr, nullptr, nullptr);
  gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, -1, &window_height, nullptr, nullptr, nullptr);
  gtk_widget_measure(content, GTK_ORIENTATION_HORIZONTAL, -1, &content_width, nullptr, nullptr, nullptr);
  gtk_widget_measure(content, GTK_ORIENTATION_VERTICAL, -1, &content_height, nullptr, nullptr, nullptr);
  if (GtkWidget* title = gtk_window_get_titlebar(window); title != nullptr && gtk_widget_get_visible(title)) {
    gtk_widget_measure(title, GTK_ORIENTATION_HORIZONTAL, -1, &title_width, nullptr, nullptr, nullptr);
  }
  // Across, the title bar and the content share the width; down, they are stacked.
  return {std::max(0, window_width - std::max(content_width, title_width)),
          std::max(0, window_height - content_height)};
}

}  // namespace

// The web view starts loading before the application registers and the window is built, so
// the web and network processes start while the main thread is still busy with those.
void Shell::Impl::create_web_view() {
  const auto& settings = main_window(config);
  auto* web_settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(web_settings, settings.javascript_enabled);
  webkit_settings_set_enable_developer_extras(web_settings, options.developer_tools);
  web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                          "network-session", network_session.get(),
                                          "user-content-manager", content_manager.get(), "settings",
                                          web_settings, nullptr));
  g_object_unref(web_settings);
  // Held until a window takes it, so a shell that never showed one still disposes of it.
  unplaced_view = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(web_view)));
  // The web view's size request is the window's minimum inner size.
  gtk_widget_set_size_request(GTK_WIDGET(web_view), settings.min_inner_size.width,
                              settings.min_inner_size.height);
  if (options.on_drop_event) watch_drops(GTK_WIDGET(web_view), options.on_drop_event);
  state.web_view = web_view;
  page_bridge->attach(web_view, state.web_views->add(settings.label, settings.label, page_bridge->pusher()),
                      [this] {
                        trust_renewed = false;
                        if (options.on_document_committed) options.on_document_committed();
                      });
  page_keeper = std::make_unique<PageKeeper>(config, web_view, *page_bridge, memory,
                                             PageKeeperHooks{options.on_page_lost, options.on_page_keeping,
                                                             options.reconnect});
  // Everything the shell held for the page (open files, images, update records) goes with it.
  g_signal_connect(web_view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto& impl = *static_cast<Impl*>(self);
                     impl.page_keeper.reset();
                     impl.state.web_views->remove(main_window(impl.config).label);
                     impl.state.web_view = nullptr;
                     impl.state.window = nullptr;
                     impl.web_view = nullptr;
                     impl.page_bridge->attach(nullptr, nullptr);
                   }),
                   this);

  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(web_view, "load-failed-with-tls-errors",
                   G_CALLBACK(on_load_failed_with_tls_errors), this);
  webkit_web_view_load_uri(web_view, settings.address.c_str());
}

void Shell::Impl::create_window() {
  const auto& settings = main_window(config);
  if (web_view == nullptr) create_web_view();
  window = GTK_WINDOW(gtk_application_window_new(application.get()));
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_icon_name(window, config.identity.identifier.c_str());
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_decorated(window, settings.decorations);

  // A header bar carries the title and the window buttons, and a menu button with the
  // application menu.
  GtkWidget* header = gtk_header_bar_new();
  GtkWidget* menu_button = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu_button), "open-menu-symbolic");
  // A name for screen readers and a tooltip (an icon alone is announced as "GtkMenuButton");
  // as the window's primary menu, F10 opens it.
  gtk_widget_set_tooltip_text(menu_button, i18n::tr("Main Menu"));
  gtk_accessible_update_property(GTK_ACCESSIBLE(menu_button), GTK_ACCESSIBLE_PROPERTY_LABEL, i18n::tr("Main Menu"), -1);
  gtk_menu_button_set_primary(GTK_MENU_BUTTON(menu_button), TRUE);
  auto menu = adopt(build_menu());
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), menu.get());
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), menu_button);
  gtk_window_set_titlebar(window, header);

  // The keeper's notice floats over the top of the page, so the page keeps its size.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(web_view));
  if (page_keeper) gtk_overlay_add_overlay(GTK_OVERLAY(overlay), page_keeper->notice());
  gtk_window_set_child(window, overlay);
  unplaced_view.reset();
  // Screen readers name the page's area after the product. Nothing here sets a role or hides
  // the view's children: where GTK can carry the page's own accessible tree (GtkAtSpiSocket,
  // GTK 4.14 and later) it appears below this node without a change here. Named here, after the
  // page's load has started, rather than when the view is made: naming it makes its accessible
  // object, for which GTK looks up the accessibility bus (in a session without a message bus,
  // GLib forks the client to try to start one each time).
  gtk_accessible_update_property(GTK_ACCESSIBLE(web_view), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 config.identity.product_name.c_str(), -1);
  if (options.on_window_renderer) {
    // GTK makes the renderer while it realizes the window, so it is there after that handler.
    g_signal_connect_after(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                             GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(widget));
                             static_cast<Impl*>(self)->options.on_window_renderer(
                                 renderer != nullptr ? G_OBJECT_TYPE_NAME(renderer) : "none");
                           }),
                           this);
  }
  state.window = window;
  if (options.on_window_scale) {
    g_signal_connect_swapped(window, "notify::scale-factor", G_CALLBACK(+[](gpointer self) {
                               static_cast<Impl*>(self)->report_window_scale();
                             }),
                             this);
    g_signal_connect_swapped(window, "map", G_CALLBACK(+[](gpointer self) {
                               static_cast<Impl*>(self)->report_window_scale();
                             }),
                             this);
  }
  // A maximized or full-screen window must take the size the compositor gives it (a Wayland
  // compositor ends a client whose maximized window is larger), even on a screen smaller than
  // the minimum; the minimum comes back with the normal state.
  for (const char* property : {"notify::maximized", "notify::fullscreened"}) {
    g_signal_connect(window, property, G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer self) {
                       auto& impl = *static_cast<Impl*>(self);
                       if (impl.web_view == nullptr) return;
                       const bool fixed = gtk_window_is_maximized(w) || gtk_window_is_fullscreen(w);
                       const auto& minimum = main_window(impl.config).min_inner_size;
                       gtk_widget_set_size_request(GTK_WIDGET(impl.web_view), fixed ? -1 : minimum.width,
                                                   fixed ? -1 : minimum.height);
                     }),
                     this);
  }

  // The inner size is the web view's; the header bar and the window's own frame come around it.
  const auto frame = window_frame(window, overlay);
  gtk_window_set_default_size(window, settings.inner_size.width + frame.width,
                              settings.inner_size.height + frame.height);

  const GActionEntry window_entries[] = {
      {"close", +[](GSimpleAction*, GVariant*, gpointer self) {
         gtk_window_close(static_cast<Impl*>(self)->window);
       }, nullptr, nullptr, nullptr, {}},
      {"edit", +[](GSimpleAction*, GVariant* parameter, gpointer self) {
         webkit_web_view_execute_editing_command(static_cast<Impl*>(self)->web_view,
                                                 g_variant_get_string(parameter, nullptr));
       }, "s", nullptr, nullptr, {}},
      {"fullscreen", +[](GSimpleAction*, GVariant*, gpointer self) {
         auto* w = static_cast<Impl*>(self)->window;
         if (gtk_window_is_fullscreen(w)) gtk_window_unfullscreen(w); else gtk_window_fullscreen(w);
       }, nullptr, nullptr, nullptr, {}},
      {"minimize", +[](GSimpleAction*, GVariant*, gpointer self) {
         gtk_window_minimize(static_cast<Impl*>(self)->window);
       }, nullptr, nullptr, nullptr, {}},
      {"maximize", +[](GSimpleAction*, GVariant*, gpointer self) {
         auto* w = static_cast<Impl*>(self)->window;
         if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w); else gtk_window_maximize(w);
       }, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), window_entries,
                                  G_N_ELEMENTS(window_entries), this);

  // Should a desktop give the window a frame other than the one measured above, the window is
  // corrected once the web view has its first size, so the view gets the configured inner size.
  gtk_widget_add_tick_callback(
      GTK_WIDGET(web_view),
      +[](GtkWidget* view, GdkFrameClock*, gpointer self) -> gboolean {
        auto& impl = *static_cast<Impl*>(self);
        const int width = gtk_widget_get_width(view);
        const int height = gtk_widget_get_height(view);
        if (width <= 0 || height <= 0) return G_SOURCE_CONTINUE;
        const auto& wanted = main_window(impl.config).inner_size;
        if (impl.options.on_first_frame) {
          impl.options.on_first_frame("first frame: web view " + std::to_string(width) + " x " +
                                      std::to_string(height));
        }
        if (width != wanted.width || height != wanted.height) {
          int window_width = 0;
          int window_height = 0;
          gtk_window_get_default_size(impl.window, &window_width, &window_height);
          gtk_window_set_default_size(impl.window, window_width + wanted.width - width,
                                      window_height + wanted.height - height);
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

Result<std::unique_ptr<Shell>> Shell::create(const config::ShellConfig& config,
                                             bridge::Router& router,
                                             shell::SingleInstance instance,
                                             std::shared_ptr<files::AllowedPaths> allowed_paths,
                                             std::shared_ptr<bridge::WebViews> web_views,
                                             ShellOptions options) {
  if (!gtk_init_check()) return fail("cannot open display");
  auto impl = std::make_unique<Impl>(config, router, std::move(instance), std::move(allowed_paths),
                                     std::move(web_views), std::move(options));
  auto built = impl->build();
  if (!built) return fail(built.error());
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

void Shell::quit() {
  g_main_context_invoke(
      nullptr,
      +[](gpointer application) -> gboolean {
        g_application_quit(G_APPLICATION(application));
        return G_SOURCE_REMOVE;
      },
      impl_->application.get());
}

int Shell::run() { return g_application_run(G_APPLICATION(impl_->application.get()), 0, nullptr); }


}  // namespace lumenote::gtk
