// The shell's life: GTK start, the web context, the main window, the setup
// hook, the event loop and the one exit path.
#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <boost/json.hpp>

#include "app_config/identity.h"
#include "lib/json.h"
#include "platform/folders.h"
#include "shell/app_config.h"
#include "shell/desktop_integration.h"
#include "shell/exec_descriptors.h"
#include "shell/gtk_shell.h"
#include "shell/setup_slots.h"

namespace zendrik::shell {

// Set at the start of run(), not by the constructor, so the callbacks that test it do nothing
// before then.
Shell* Shell::instance = nullptr;

namespace {

// GLib calls this from the main loop and not inside the signal itself, so ordinary calls are
// allowed. The source is kept because GLib restores the default action when the last watch for a
// signal goes, and a second SIGTERM would then kill the process in the middle of its exit.
gboolean on_signal(gpointer) {
  if (Shell::instance) Shell::instance->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Gives the hub its two callbacks: one queues a flush on the main thread, the other runs a script
// in the view with a given label. plugins_ is initialised from hub_, so hub_ must stay declared
// before it in the class.
Shell::Shell(AppCore& core, const ShellOptions& options,
             std::unique_ptr<single_instance::PrimaryInstance> primary)
    : core_(core),
      options_(options),
      asset_cache_(options.assets ? std::make_shared<AssetCache>(*options.assets) : nullptr),
      hub_(
          [] {
            run_on_main([] {
              if (Shell::instance) Shell::instance->hub().flush();
            });
          },
          [](const std::string& label, const std::string& script) {
            if (!Shell::instance) return;
            // The window may have closed between the event and the flush; its script is then
            // dropped.
            ShellWindow* w = Shell::instance->find(label);
            if (!w || !w->view) return;
            // No completion callback is passed, so a script's result or error is not reported.
            webkit_web_view_evaluate_javascript(w->view, script.data(),
                                                static_cast<gssize>(script.size()), "zendrik-shell",
                                                nullptr, nullptr, nullptr, nullptr);
          }),
      plugins_{hub_, *this, options.executable.parent_path(), std::filesystem::current_path()},
      notifications_{options.executable.parent_path(), std::string(app_config::kIdentifier)},
      primary_(std::move(primary)),
      dialogs_(make_gtk_dialogs(*this)) {}

void Shell::emit(std::string_view event, const boost::json::value& payload) {
  hub_.emit(event, to_json(payload));
}

// Queuing moves the request to the main thread, so the quit fields need no lock, and the caller
// gets control back before the loop ends.
void Shell::exit(int code) {
  run_on_main([this, code] { request_quit(code, false); });
}

void Shell::restart() {
  run_on_main([this] { request_quit(0, true); });
}

// The first request fixes both the code and the restart choice: after exit(3), a later restart()
// changes nothing and the process ends with 3.
void Shell::request_quit(int code, bool restart) {
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  restart_ = restart;
  // Needs a running gtk_main. Requests made during start-up meet this because they wait in the
  // queue until the loop runs.
  gtk_main_quit();
}

// Runs before the first window is created, so the app scheme and its handler are in place when a
// view loads its first page.
void Shell::build_context() {
  const auto data = platform::app_data_dir() / "webview";
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (data / "data").c_str(),
                                      "base-cache-directory", (data / "cache").c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager.
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_web_context_register_uri_scheme(
      context_, "app",
      [](WebKitURISchemeRequest* request, gpointer) {
        if (Shell::instance) Shell::instance->on_scheme_request(request);
      },
      nullptr, nullptr);
  compile_top_frame_rule();
  if (options_.automation) setup_automation();
}

// Lets a WebDriver session control the application. Each session is told the product's name and
// version, then asks for a view through "create-web-view".
void Shell::setup_automation() {
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, app_config().product_name.c_str());
                     webkit_application_info_set_version(info, 0, 0, 16);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(
                         session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                           // The driver is handed the existing main view instead of a new one, so
                           // it works on the real application window; without a main window it
                           // gets null.
                           ShellWindow* main =
                               Shell::instance ? Shell::instance->main_window() : nullptr;
                           return main ? main->view : nullptr;
                         }),
                         nullptr);
                   }),
                   nullptr);
}

// Runs the application from start to exit on the main thread and returns the exit code. After a
// restart request it does not return, because exec_again replaces the process.
int Shell::run() {
  instance = this;
  // Early, so a signal during start-up also takes the one exit path (it is
  // handled once the loop runs).
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_signal, nullptr);
  build_context();
  saved_states_ = load_window_states(window_state_file());

  const auto& record = app_config().main_window;
  std::string url = "app://localhost/" + record.url;
#ifdef ZENDRIK_DEV_SERVER
  // A dev-server build replaces the whole address, so record.url plays no part there.
  url = app_config().dev_server_url + "/";
#endif
  install_default_window_icon();
  ShellWindow* main = create_window(record.label, ViewKind::App, url, true);
  install_desktop_integration();
  if (options_.automation) {
    // The driver ends a session by closing the view: that is an exit.
    g_signal_connect(main->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                       if (Shell::instance) Shell::instance->exit(0);
                     }),
                     nullptr);
  }

  // Shows the main window after four seconds if it is still hidden. The wait sits on a detached
  // thread so that the loop keeps running, and the shell is touched only from the main thread. The
  // step must be set before the hook runs below.
  core_.setup_hook.set_step(SetupSlot::Watchdog,
                            [](AppHandle&) -> std::expected<void, std::string> {
                              std::thread([] {
                                std::this_thread::sleep_for(std::chrono::seconds(4));
                                run_on_main([] {
                                  if (Shell::instance) Shell::instance->show_main_if_hidden();
                                });
                              }).detach();
                              return {};
                            });
  // A failed setup aborts before the loop starts, so none of the exit path below runs: no state is
  // saved and the exit routine is not called.
  if (auto setup = core_.setup_hook.run(*this); !setup) {
    std::fprintf(stderr, "zendrik-desktop: setup failed: %s\n", setup.error().c_str());
    std::abort();
  }

  if (options_.on_ready) options_.on_ready();

  gtk_main();

  // One exit path: later launches wait, state saved, the exit routine
  // once, the lock and socket released, then quit or exec.
  stop_answering_launches();
  // A hidden window reports a stale position, so it keeps the geometry captured while it was last
  // shown.
  if (ShellWindow* w = main_window(); w && gtk_widget_get_visible(GTK_WIDGET(w->window)))
    capture_geometry(*w);
  save_window_state();
  shutdown_spawned_processes(core_.exit_routine, *this);
  // Released after the spawned processes are shut down and before the exec, since the new image
  // claims the instance again as it starts.
  release_single_instance();
  // Does not return, so the lines below belong to a plain quit.
  if (restart_) exec_again();
  remove_tray_host();
  return exit_code_;
}

void Shell::exec_again() {
  // Nothing but standard input, output and error crosses into the new image.
  close_descriptors_for_exec();
  // The pointers borrow from options_.argv, which stays alive until the exec, and execv needs the
  // closing null.
  std::vector<char*> argv;
  for (auto& a : options_.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // An exec discards unwritten stdio buffers, so they are flushed first.
  std::fflush(nullptr);
  // An AppImage is restarted as the AppImage, not as its mounted contents.
  const char* appimage = std::getenv("APPIMAGE");
  // An empty APPIMAGE counts as unset.
  const std::string program =
      appimage && *appimage ? std::string(appimage) : options_.executable.string();
  // Returns only on failure.
  execv(program.c_str(), argv.data());
  std::fprintf(stderr, "zendrik-desktop: restart failed: %s\n", std::strerror(errno));
  // Skips static destructors and exit handlers, which could pull state away from threads that are
  // still running.
  std::_Exit(1);
}

// The pointer is borrowed from windows_ and is valid until forget() erases that label.
ShellWindow* Shell::find(const std::string& label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// The hub drops its state for the view first; the erase then frees the ShellWindow and ends every
// pointer that find() gave out for it.
void Shell::forget(const std::string& label) {
  hub_.clear_view(label);
  windows_.erase(label);
}

// Gives an empty path when the link cannot be read.
std::filesystem::path current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

int run_shell(AppCore& core, const ShellOptions& options) {
  // Before any window: a later launch hands its argv over and ends here.
  std::unique_ptr<single_instance::PrimaryInstance> primary;
  // A returned status means this launch is already done and becomes the exit code. Otherwise the
  // start goes on, with primary holding the claim. Without desktop integration no claim is made
  // and primary stays null.
  if (options.integrate_desktop)
    if (auto status = claim_single_instance(options.argv, primary)) return *status;
  // Unlike gtk_init, this returns when no display can be opened, so the message and the exit code
  // are set here.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("zendrik-desktop: cannot open the display\n", stderr);
    return 1;
  }
  g_set_application_name(app_config().product_name.c_str());
  g_set_prgname(app_config().short_name.c_str());
  // Leaked on purpose, like the core: commands still running on pool
  // threads at exit may reach it.
  auto* shell = new Shell(core, options, std::move(primary));
  return shell->run();
}

// False means there is no shell yet, the label is taken or no window was made. A window that
// already has the label is left as it is.
bool open_app_window(const std::string& label, const std::string& url) {
  auto* s = Shell::instance;
  return s && !s->find(label) && s->create_window(label, ViewKind::App, url, false);
}

// Like open_app_window, but the view is of the Content kind and so is not among the app views that
// carry the top-frame rule.
bool open_content_window(const std::string& label, const std::string& url) {
  auto* s = Shell::instance;
  return s && !s->find(label) && s->create_window(label, ViewKind::Content, url, false);
}

bool close_window(const std::string& label) {
  auto* s = Shell::instance;
  ShellWindow* w = s ? s->find(label) : nullptr;
  // The main window is refused here; it goes away through the exit path.
  if (!w || label == "main") return false;
  gtk_widget_destroy(GTK_WIDGET(w->window));
  return true;
}

// Call only after run() has set the instance, which is used here without a test.
EventHub& event_hub() {
  return Shell::instance->hub();
}

// Calls done once: before returning when the window is missing, otherwise later from the main loop
// with the result as JSON text or with an error.
void evaluate_in(const std::string& label, const std::string& script,
                 std::function<void(std::expected<std::string, std::string>)> done) {
  auto* s = Shell::instance;
  ShellWindow* w = s ? s->find(label) : nullptr;
  if (!w) return done(std::unexpected("no window " + label));
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  // WebKit runs the script as the body of an async function, so it must use return to give a
  // value: "return 1 + 1" yields "2", and a returned promise is awaited.
  webkit_web_view_call_async_javascript_function(
      w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the heap copy made for this call, so each way out of the callback frees it.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "evaluation failed";
          g_clear_error(&error);
          return (*done)(std::unexpected(text));
        }
        // Undefined has no JSON form, so it is reported as "null", the same text as a real null. A
        // string keeps its JSON quotes.
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(text);
      },
      new Done(std::move(done)));
}

}  // namespace zendrik::shell
