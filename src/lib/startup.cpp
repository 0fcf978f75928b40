/*
 * Builds the command table on a thread of its own and moves it into the AppCore, after the states
 * and exit steps are registered and before the state registry is frozen. Parse and registration
 * errors come back as text and end the process in build_context, whereas a thread that cannot be
 * set up aborts it. The starting thread waits for the build, so the lambda can capture its locals
 * by reference.
 */
#include "lib/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace zendrik {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kContextFailureStatus = 101;

[[noreturn]] void fatal(std::string_view what) {
  std::fprintf(stderr, "zendrik-desktop: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<CommandTable>, std::string> build_command_table(
    std::string_view catalogue_text, const std::function<void(CommandTable&)>& register_commands) {
  auto catalogue = parse_catalogue(catalogue_text);
  if (!catalogue) return std::unexpected(catalogue.error());
  auto table = std::make_unique<CommandTable>(std::move(*catalogue));
  if (register_commands) register_commands(*table);
  if (!table->errors().empty()) {
    std::string all;
    // The separator goes in front of each later error, so "a" and "b" give "a\nb" with no newline
    // at the end.
    for (const auto& e : table->errors()) all += (all.empty() ? "" : "\n") + e;
    return std::unexpected(all);
  }
  table->freeze();
  return table;
}

void run_on_context_thread(const std::function<void()>& build) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) fatal("cannot prepare the context thread");
  if (pthread_attr_setstacksize(&attr, kContextStackBytes) != 0)
    fatal("cannot size the context thread's stack");
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // Passing the address of `build` is enough: the join below keeps the caller's function alive
  // until the thread has ended.
  const int rc = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&build));
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code and does not set errno, hence strerror(rc).
  if (rc != 0) fatal(fmt::format("cannot start the context thread: {}", std::strerror(rc)));
  pthread_join(thread, nullptr);
}

void build_context(AppCore& core, std::string_view catalogue_text, const AreaHooks& areas) {
  run_on_context_thread([&] {
    auto table = build_command_table(catalogue_text, areas.register_commands);
    if (!table) {
      // One line: the registration errors are joined.
      std::string line = table.error();
      for (auto& c : line)
        if (c == '\n') c = ';';
      std::fprintf(stderr,
                   "zendrik-desktop: the application context failed during its creation: %s\n",
                   line.c_str());
      std::fflush(stderr);
      // _Exit runs no static destructors or atexit handlers and may leave stdio unflushed, hence
      // the fflush before it.
      std::_Exit(kContextFailureStatus);
    }
    core.commands = std::move(*table);
  });
}

void start_core(AppCore& core, std::string_view catalogue_text, const AreaHooks& areas) {
  if (areas.register_states) areas.register_states(core.states);
  if (areas.register_exit_steps) areas.register_exit_steps(core.exit_routine);
  build_context(core, catalogue_text, areas);
  core.states.freeze();
}

}  // namespace zendrik
