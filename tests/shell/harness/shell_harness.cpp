// shell_harness: the shell with a fixture site and test commands instead of
// the product's interface and areas, for the channel's end-to-end tests.
//
//   shell_harness [--automation] [args...]
//
// ZENDRIK_HARNESS_LOG names a file that gets one line per start
// ("start <pid> <argv...>"), once the main window exists and the signal
// handlers are in place ("ready <pid>"), per run of the exit hook
// ("exit-hook <pid>") and per harness_caller call ("caller <window>
// <webview> <url>").
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "app/exit_slots.h"
#include "lib/command_table.h"
#include "lib/startup.h"
#include "shell/event_hub.h"
#include "shell/shell.h"

namespace zendrik::test {
// Builds a standalone shell program whose commands exist to be called from test pages. It logs its
// start, fills in the shell's options, starts the core with a small command catalogue and the
// matching handlers, then gives the main thread to the shell until it ends. Handlers answer
// directly, emit events from a pool thread, or send work to the main thread and wait for it. The
// log file is how a test outside the process follows starts, readiness and exits.
const shell::AssetTable& fixture_site_assets();
}

namespace zendrik::harness {
namespace {

// Each entry pairs with a registration of the same name in register_commands: the mode picks sync
// or async, and the params follow the handler's arguments in order. For harness_burst, app, event
// and count become AppHandle&, std::string and std::uint64_t. Change both sides together.
constexpr std::string_view kCatalogue = R"({"version":1,"commands":[
{"name":"harness_echo","subsystem":1,"owner":"harness","mode":"sync","params":[{"key":"value","type":"json"}],"result":"json","error":"text","callers":"main"},
{"name":"harness_sleep","subsystem":1,"owner":"harness","mode":"async","params":[{"key":"ms","type":"u64"}],"result":"u64","error":"text","callers":"main"},
{"name":"harness_fail_text","subsystem":1,"owner":"harness","mode":"sync","params":[{"key":"text","type":"string"}],"result":"null","error":"text","callers":"main"},
{"name":"harness_fail_record","subsystem":1,"owner":"harness","mode":"sync","params":[{"key":"code","type":"i64"},{"key":"message","type":"string"}],"result":"null","error":{"record":"HarnessError"},"callers":"main"},
{"name":"harness_burst","subsystem":1,"owner":"harness","mode":"async","params":[{"context":"app"},{"key":"event","type":"string"},{"key":"count","type":"u64"}],"result":"null","error":"text","callers":"main"},
{"name":"harness_caller","subsystem":1,"owner":"harness","mode":"sync","params":[{"context":"caller"}],"result":"json","error":"text","callers":"main"},
{"name":"harness_listeners","subsystem":1,"owner":"harness","mode":"sync","params":[{"key":"label","type":"string"}],"result":"u64","error":"text","callers":"main"},
{"name":"harness_open","subsystem":1,"owner":"harness","mode":"sync","params":[{"key":"label","type":"string"},{"key":"url","type":"string"},{"key":"content","type":"bool"}],"result":"bool","error":"text","callers":"main"},
{"name":"harness_eval","subsystem":1,"owner":"harness","mode":"async","params":[{"key":"label","type":"string"},{"key":"script","type":"string"}],"result":"json","error":"text","callers":"main"}
]})";

// The record name equals the one in harness_fail_record's catalogue entry, and record_fields ties
// each member to its JSON key.
struct HarnessError {
  static constexpr std::string_view kRecordName = "HarnessError";
  std::int64_t code = 0;
  std::string message;
  static constexpr auto record_fields() {
    return std::tuple{field("code", &HarnessError::code), field("message", &HarnessError::message)};
  }
};

// Opens in append mode and closes again for each line, so a line is out of the process's buffers
// at once and a restarted process adds to the same file instead of emptying it. Without the
// variable, or when the file cannot be opened, the line is dropped silently.
void log_line(const std::string& line) {
  const char* file = std::getenv("ZENDRIK_HARNESS_LOG");
  if (!file) return;
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void register_commands(CommandTable& t) {
  t.sync("harness_echo", [](Json value) -> std::expected<Json, std::string> { return value; });
  // Blocks the thread it runs on for the whole time, which is why it is async: other commands can
  // be answered meanwhile.
  t.async("harness_sleep", [](std::uint64_t ms) -> std::expected<std::uint64_t, std::string> {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return ms;
  });
  t.sync("harness_fail_text", [](std::string text) -> std::expected<void, std::string> {
    return std::unexpected(text);
  });
  t.sync("harness_fail_record",
         [](std::int64_t code, std::string message) -> std::expected<void, HarnessError> {
           return std::unexpected(HarnessError{code, std::move(message)});
         });
  // The payloads are the numbers 0 to count - 1, so a page can tell a lost event or a wrong order
  // from the values alone.
  t.async("harness_burst",
          [](AppHandle& app, std::string event,
             std::uint64_t count) -> std::expected<void, std::string> {
            // Emitted from this pool thread, not the main thread.
            for (std::uint64_t i = 0; i < count; ++i) app.events().emit(event, Json(i));
            return {};
          });
  t.sync("harness_caller", [](const Caller& caller) -> std::expected<Json, std::string> {
    log_line(fmt::format("caller {} {} {}", caller.window_label, caller.webview_label,
                         caller.top_level_url));
    return boost::json::object{{"window", caller.window_label},
                               {"webview", caller.webview_label},
                               {"url", caller.top_level_url}};
  });
  t.sync("harness_listeners", [](std::string label) -> std::expected<std::uint64_t, std::string> {
    return shell::event_hub().listener_count(label);
  });
  t.sync("harness_open",
         [](std::string label, std::string url, bool content) -> std::expected<bool, std::string> {
           return content ? shell::open_content_window(label, url)
                          : shell::open_app_window(label, url);
         });
  // Has to be async: it waits for work posted to the main thread, and waiting on that same thread
  // would keep the work from ever running.
  t.async("harness_eval",
          [](std::string label, std::string script) -> std::expected<Json, std::string> {
            // Shared because the wait below can give up first. The callback's copy then keeps the
            // promise alive, so a late answer still has somewhere to go. The callback may answer
            // only once, since a second set_value throws.
            auto promise =
                std::make_shared<std::promise<std::expected<std::string, std::string>>>();
            auto future = promise->get_future();
            // Label and script are captured by value, as this handler may have returned after its
            // time-out before the main thread gets to them.
            shell::run_on_main([label, script, promise] {
              shell::evaluate_in(label, script,
                                 [promise](auto result) { promise->set_value(std::move(result)); });
            });
            if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
              return std::unexpected(std::string("the script did not finish"));
            auto result = future.get();
            if (!result) return std::unexpected(result.error());
            // The script's result comes back as JSON text; parsing it gives the caller the value
            // itself and not a string that contains it.
            auto parsed = boost::json::parse(*result);
            return parsed;
          });
}

}  // namespace
}  // namespace zendrik::harness

int main(int argc, char** argv) {
  using namespace zendrik;
  std::string start = fmt::format("start {}", getpid());
  for (int i = 1; i < argc; ++i) start += fmt::format(" {}", argv[i]);
  // Logged before the core and the shell exist, so a start that ends early still leaves its line.
  harness::log_line(start);

  shell::ShellOptions options;
  options.executable = shell::current_executable();
  // This copy includes the program name at index 0, while the log line above begins with argument
  // 1.
  options.argv.assign(argv, argv + argc);
  // The |= keeps the flag once any argument has matched, wherever it stands; comparing through
  // string_view compares the text, not the pointers.
  for (int i = 1; i < argc; ++i) options.automation |= std::string_view(argv[i]) == "--automation";
  options.assets = &test::fixture_site_assets();
  options.on_ready = [] { harness::log_line(fmt::format("ready {}", getpid())); };

  // Never deleted, so references to the core stay valid for handlers on other threads until the
  // process ends.
  auto* core = new AppCore;
  AreaHooks hooks;
  hooks.register_commands = harness::register_commands;
  hooks.register_exit_steps = [](ExitRoutine& routine) {
    // One line per run of this step lets a test count how often the exit routine ran, not just
    // whether it did.
    routine.set_step(ExitSlot::Kernel,
                     [](AppHandle&) { harness::log_line(fmt::format("exit-hook {}", getpid())); });
  };
  start_core(*core, harness::kCatalogue, hooks);
  // start_core comes first, because core->commands is used here. The id is this thread's, as
  // run_shell below runs the main loop on it.
  core->commands->set_main_thread(std::this_thread::get_id());
  return shell::run_shell(*core, options);
}
