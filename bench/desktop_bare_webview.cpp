// The limit for the desktop framework's start-up: a bare WebKitGTK window
// that serves a page folder from a custom scheme and nothing else.
//   desktop_bare_webview DIST_DIR   (env BENCH_START_NS: the start, realtime)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop_bench_report.h"

// The page folder, set once in main from the first argument or "." before the loop starts; serve
// prefixes it to every requested path.
static std::string root;

static void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = root + webkit_uri_scheme_request_get_path(request);
  if (path.back() == '/') path += "index.html";
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // On a read failure the request is finished with the GError, which is then freed here.
  if (!g_file_get_contents(path.c_str(), &data, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  // Only a ".html" suffix is served as text/html; every other file is sent as text/javascript.
  const bool html = path.size() > 5 && path.compare(path.size() - 5, 5, ".html") == 0;
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   html ? "text/html" : "text/javascript");
  g_object_unref(stream);
}

static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // Earlier load events are ignored; the figure is taken once the page has finished loading, and
  // quitting the main loop ends the program.
  if (event != WEBKIT_LOAD_FINISHED) return;
  reportStartup("bare");
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  root = argc > 1 ? argv[1] : ".";
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bench");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html?case=idle");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
