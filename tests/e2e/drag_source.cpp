// A small GTK program that offers the files named on its command line for dragging: the other
// X client of the end-to-end drag tests. Its window sits at the screen's top-left corner
// (there is no window manager under the tests' Xvfb), 160 by 80 pixels; a drag that starts
// inside it carries the files. It prints "ready" once its window is shown.
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

namespace {

std::vector<GFile*> g_files;

GdkContentProvider* prepare(GtkDragSource*, double, double, gpointer) {
  GdkFileList* list = gdk_file_list_new_from_array(g_files.data(), g_files.size());
  GdkContentProvider* provider = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
  g_boxed_free(GDK_TYPE_FILE_LIST, list);
  return provider;
}

void activate(GtkApplication* application, gpointer) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 80);
  GtkWidget* label = gtk_label_new("drag me");
  GtkDragSource* source = gtk_drag_source_new();
  gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
  g_signal_connect(source, "prepare", G_CALLBACK(prepare), nullptr);
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
  gtk_window_set_child(GTK_WINDOW(window), label);
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     std::puts("ready");
                     std::fflush(stdout);
                   }),
                   nullptr);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) g_files.push_back(g_file_new_for_path(argv[i]));
  GtkApplication* application =
      gtk_application_new("com.example.lumenote.DragSource", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
  char* program[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(application), 1, program);
  g_object_unref(application);
  for (GFile* file : g_files) g_object_unref(file);
  return status;
}
