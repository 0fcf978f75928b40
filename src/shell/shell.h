// The web-view application shell: the GTK application, the main window and
// its web view, the app:// scheme, the command channel and events, the
// window state, the start-up watchdog, the close handler and the one exit
// path (plugin:process|exit/restart, SIGTERM, SIGINT). This header is free
// of GTK so that start-up and tests can use it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/startup.h"
#include "shell/asset_table.h"

namespace zendrik::shell {

class EventHub;

struct ShellOptions {
  const AssetTable* assets = nullptr;
  // For a restart: the executable resolved at start and the same argv.
  std::filesystem::path executable;
  std::vector<std::string> argv;
  // Lets WebKitWebDriver drive the main web view (builds with
  // ZENDRIK_TEST_FEATURES only).
  bool automation = false;
  // Called on the main thread once the main window exists.
  std::function<void()> on_ready;
  // The program proper (not a test harness): one instance per user, the
  // deep-link handlers, the URL-scheme registration and the dock icon.
  bool integrate_desktop = false;
};

// Runs the application until an exit request. Returns the exit status; a
// restart replaces the process image and does not return.
int run_shell(AppCore& core, const ShellOptions& options);

// What the shell offers to code without GTK (the test harness, later
// areas). Call on the main thread; run_on_main() gets there.
bool open_app_window(const std::string& label, const std::string& url);
bool open_content_window(const std::string& label, const std::string& url);
bool close_window(const std::string& label);
// Runs `script` as an async function body in the web view's page and
// answers with the JSON text of its (awaited) result or the error text.
void evaluate_in(const std::string& label, const std::string& script,
                 std::function<void(std::expected<std::string, std::string>)> done);
EventHub& event_hub();

// The shell's doors to the main thread: run_on_main queues `fn`;
// run_on_main_sync runs it inline when already on the main thread and
// otherwise waits for it.
void run_on_main(std::function<void()> fn);
void run_on_main_sync(const std::function<void()>& fn);

// Unminimises, shows and focuses the window "main" (failures ignored); any
// thread. What every flow that needs the user back in the window calls.
void show_main_window();

// The executable's path as it is now (resolved once, before any update can
// replace the file).
std::filesystem::path current_executable();

}  // namespace zendrik::shell
