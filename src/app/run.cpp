#include "app/run.h"

#include <string_view>
#include <thread>

#include "app/areas.h"
#include "http/client.h"
#include "platform/signals.h"
#include "platform/user_path.h"
#include "shell/embedded_web_assets.h"
#include "shell/shell.h"

namespace zendrik {
namespace {

// `--automation` lets WebKitWebDriver drive the main web view. It exists
// only in builds made with ZENDRIK_TEST_FEATURES.
bool automation_requested(int argc, char** argv) {
#ifdef ZENDRIK_TEST_FEATURES
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") return true;
#else
  (void)argc;
  (void)argv;
#endif
  return false;
}

}  // namespace

AppCore& start_process() {
  // A peer that closes its end of a pipe or socket must give us EPIPE, not
  // end the process.
  platform::ignore_sigpipe();
  // Before any other thread exists: this changes the process environment.
  platform::adopt_user_path();
  http::global_init();

  // Leaked on purpose: commands still running on pool threads at exit may
  // use the table and the states until the process ends.
  auto* core = new AppCore;
  start_core(*core, builtin_catalogue_text(), all_areas());
  core->commands->set_main_thread(std::this_thread::get_id());
  return *core;
}

int run(int argc, char** argv) {
  platform::ignore_file_size_signal();
  // A restart runs this file again: resolve it before an update can
  // replace it.
  shell::ShellOptions options;
  options.executable = shell::current_executable();
  options.argv.assign(argv, argv + argc);
  options.automation = automation_requested(argc, argv);
  options.assets = &shell::embedded_web_assets();
  options.integrate_desktop = true;

  AppCore& core = start_process();
  // The GTK application, the main window, the setup hook and the event
  // loop; on exit the window state is saved and the exit routine runs once.
  return shell::run_shell(core, options);
}

}  // namespace zendrik
