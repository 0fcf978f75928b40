// zendrik-invoke: answers one command without a window, through the same
// start-up and dispatcher as the program.
//
//   zendrik-invoke [--caller <label> <url>] <command> ['<json args>']
//
// Prints the JSON answer on stdout and exits 0, or the error text (or
// record) on stderr and exits 1. Events the command emits are printed on
// stderr as JSON lines {"event": name, "payload": value}.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "app/run.h"
#include "lib/headless_app.h"

namespace {

class WaitingSink : public zendrik::ReplySink {
 public:
  void deliver(zendrik::Answer answer) override {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    done_.notify_all();
  }
  zendrik::Answer wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return answer_.has_value(); });
    return *answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<zendrik::Answer> answer_;
};

int usage() {
  std::fputs("usage: zendrik-invoke [--caller <label> <url>] <command> ['<json args>']\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zendrik::Caller caller{"main", "main", "app://localhost/"};
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--caller") == 0) {
    if (i + 2 >= argc) return usage();
    caller.window_label = caller.webview_label = argv[i + 1];
    caller.top_level_url = argv[i + 2];
    i += 3;
  }
  if (i >= argc || argc - i > 2) return usage();
  const std::string name = argv[i];
  const std::string args = i + 1 < argc ? argv[i + 1] : "{}";

  zendrik::AppCore& core = zendrik::start_process();
  std::mutex print_mutex;
  zendrik::HeadlessApp app(core.states,
                           [&](std::string_view event, const boost::json::value& payload) {
                             boost::json::object line{{"event", event}, {"payload", payload}};
                             std::lock_guard lock(print_mutex);
                             std::fprintf(stderr, "%s\n", boost::json::serialize(line).c_str());
                           });

  auto sink = std::make_shared<WaitingSink>();
  core.commands->dispatch_text(app, name, args, caller, zendrik::Reply(sink));
  const zendrik::Answer answer = sink->wait();
  zendrik::shutdown_spawned_processes(core.exit_routine, app);

  std::lock_guard lock(print_mutex);
  if (answer.ok) {
    std::printf("%s\n", boost::json::serialize(answer.value).c_str());
    return 0;
  }
  const std::string text = answer.value.is_string() ? std::string(answer.value.get_string())
                                                    : boost::json::serialize(answer.value);
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}
