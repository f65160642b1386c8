/*
 * Puts up a native GTK save chooser for the "save" command and settles the call later, from the
 * chooser's response signal. save() rejects bad options or a second request at once; otherwise it
 * moves the call and the chooser together into pending_, which marks the service busy. The
 * response handler takes pending_ over, answers the call and lets PendingSave's destructor take
 * the chooser down. The same destructor runs when the service is destroyed first, so both endings
 * share one cleanup.
 */
#include "platform/gtk/services/dialog_service.h"

#include "core/gui/save_dialog.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/gtk/services/service_support.h"

namespace lumenote::gtk {

// The open dialog and the call it answers.
struct DialogService::PendingSave {
  bridge::CommandCall call;
  GObjectPtr<GtkFileChooserNative> dialog;
  gulong response_handler = 0;

  // Disconnecting comes first, so that tearing the chooser down cannot reach a handler whose
  // service may be going away. Destroying a native dialog does not release our reference; the
  // GObjectPtr does that afterwards.
  ~PendingSave() {
    if (dialog) {
      g_signal_handler_disconnect(dialog.get(), response_handler);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
    }
  }
};

namespace {

bool is_directory(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) != FALSE;
}

void add_filters(GtkFileChooser* chooser, const std::vector<gui::FileFilter>& filters) {
  for (const auto& entry : filters) {
    auto filter = adopt(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), entry.name.c_str());
    for (const auto& extension : entry.extensions) {
      if (extension == "*") {
        gtk_file_filter_add_pattern(filter.get(), "*");
      } else {
        gtk_file_filter_add_suffix(filter.get(), extension.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter.get());
  }
}

}  // namespace

DialogService::DialogService(ShellState& state) : CommandTable("dialog"), state_(state) {
  on_deferred("save", [this](bridge::CommandCall& call) { save(call); });
}

// A dialog still up when the services go away is closed; its call settles with the
// responder's "dropped" error.
DialogService::~DialogService() = default;

void DialogService::save(bridge::CommandCall& call) {
  auto options = gui::read_save_dialog_options(bridge::ArgumentReader(call), is_directory);
  if (!options) {
    call.responder.reject(options.error());
    return;
  }
  // Tested before a chooser is built, so the refusal leaves the open dialog and its waiting call
  // as they are.
  if (pending_) {
    call.responder.reject("a save dialog is already open");
    return;
  }
  auto dialog = adopt(gtk_file_chooser_native_new(options->title ? options->title->c_str() : nullptr,
                                                  state_.window, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                  nullptr, nullptr));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(dialog.get());
  if (options->folder) {
    auto folder = adopt(g_file_new_for_path(options->folder->c_str()));
    // A folder that does not exist leaves the dialog where it would open anyway.
    gtk_file_chooser_set_current_folder(chooser, folder.get(), nullptr);
  }
  if (options->file_name) gtk_file_chooser_set_current_name(chooser, options->file_name->c_str());
  add_filters(chooser, options->filters);

  // From here on `call` and `dialog` are moved from; use pending_ instead. The handler id starts
  // at 0 because the signal is connected to the stored dialog, one step later.
  pending_.reset(new PendingSave{std::move(call), std::move(dialog), 0});
  pending_->response_handler = g_signal_connect(
      pending_->dialog.get(), "response", G_CALLBACK(+[](GtkNativeDialog* native, int response, gpointer self) {
        auto& service = *static_cast<DialogService*>(self);
        // Emptying pending_ first lets the next save request in. The local owner keeps the call
        // and `native` alive until the handler returns, on whichever path.
        auto pending = std::move(service.pending_);
        auto& responder = pending->call.responder;
        if (response != GTK_RESPONSE_ACCEPT) {
          responder.resolve(bridge::json_null());
          return;
        }
        auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native)));
        // GLib gives no path for a file that has none locally, such as some network locations;
        // that becomes an error, unlike a cancel.
        const GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
        if (!path) {
          responder.reject("the chosen file is not on a local file system");
          return;
        }
        // Allowed before the page hears of it, so its next write is not refused.
        if (service.state_.allowed_paths) service.state_.allowed_paths->allow_file(path.get());
        responder.resolve(json_string(path.get()));
      }),
      this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending_->dialog.get()));
}

}  // namespace lumenote::gtk
