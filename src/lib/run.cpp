#include "lib/run.h"

#include <csignal>
#include <thread>

#include "lib/areas.h"
#include "lib/headless_app.h"
#include "lib/http_client.h"
#include "platform/user_path.h"

namespace zendrik {

AppCore& start_process() {
  // A peer that closes its end of a pipe or socket must give us EPIPE, not
  // end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any other thread exists: this changes the process environment.
  platform::adopt_user_path();
  http_global_init();

  // Leaked on purpose: commands still running on pool threads at exit may
  // use the table and the states until the process ends.
  auto* core = new AppCore;
  start_core(*core, builtin_catalogue_text(), all_areas());
  core->commands->set_main_thread(std::this_thread::get_id());
  return *core;
}

int run(int /*argc*/, char** /*argv*/) {
  AppCore& core = start_process();
  HeadlessApp app(core.states);

  // The window, the plug-ins and the event loop come here.

  shutdown_spawned_processes(core.exit_routine, app);
  return 0;
}

}  // namespace zendrik
