// The reference of the cold start and idle memory figures: a bare WebKitGTK
// window (the API src/shell uses: GTK 3, webkit2gtk-4.1) showing a built
// interface folder through an "app" scheme read from disk, with the shell's
// scheme registration, cache model and window size. `--automation` lets
// WebKitWebDriver drive it, as it drives the product.
//   bare_webview [--automation] <web/dist folder>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

// The page that main loads asks for its files under the "app" scheme, and serve answers each
// request from this folder; under automation the driver is handed that same view. main sets the
// pointer before it registers serve. It points into argv, so nothing frees it.
static const char* folder;

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  // With folder "web/dist", the path "/index.html" gives "web/dist/index.html", as
  // g_build_filename keeps one separator between parts. An empty path names the folder itself,
  // which cannot be read as a file and ends in the error branch.
  char* file = g_build_filename(folder, path[0] ? path : "/", NULL);
  GFile* handle = g_file_new_for_path(file);
  GError* error = NULL;
  GFileInputStream* stream = g_file_read(handle, NULL, &error);
  if (stream) {
    // The type is guessed from the file name alone, since no data is passed.
    char* type = g_content_type_guess(file, NULL, 0, NULL);
    char* mime = g_content_type_get_mime_type(type);
    // A length of -1 means unknown. The request holds its own reference to the stream, so ours is
    // dropped below.
    webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, mime);
    g_free(mime), g_free(type), g_object_unref(stream);
  } else {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
  g_object_unref(handle), g_free(file);
}

static WebKitWebView* driven_view(WebKitAutomationSession* session, gpointer view) {
  (void)session;
  // Returns the view main already made, so the driver works on the window being measured.
  return WEBKIT_WEB_VIEW(view);
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                               gpointer view) {
  (void)context;
  g_signal_connect(session, "create-web-view", G_CALLBACK(driven_view), view);
}

int main(int argc, char** argv) {
#if !defined(NDEBUG) || !defined(__OPTIMIZE__)
  fprintf(stderr, "bare_webview: built without optimisation; use the bench preset\n");
  return 2;
#endif
  // The flag counts only when another argument follows it. Both arguments are read before
  // gtk_init, which may remove options it knows from argv.
  gboolean automation = argc > 2 && strcmp(argv[1], "--automation") == 0;
  folder = argv[argc - 1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_web_context_register_uri_scheme(context, "app", serve, NULL, NULL);
  // Both properties can be set only at construction, hence g_object_new.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation", automation, NULL));
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), view);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 620, 520);  // app-config/app.json
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "close", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
