// project_run_command: one approved shell command run once in its project
// folder inside the command sandbox, answered with its combined output,
// exit code and timing once it has ended or its time-out has passed and
// everything it started has been killed.
//
// The call blocks for the whole run; run it on a thread that outlives the
// command (the sandbox dies with the thread that spawned it).
#pragma once

#include <boost/json/object.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent_sandbox/sandbox.h"
#include "lib/app_context.h"

namespace zendrik::agent_tools {

class AgentCommandAccessState;

namespace text {
inline constexpr std::string_view kNotStarted = "command_not_started: ";
inline constexpr std::string_view kEffectUnknown = "command_effect_unknown: ";
inline constexpr std::string_view kSpawnFailed = "команда не запустилась: ";
inline constexpr std::string_view kCannotLimitReading = "не удалось ограничить чтение вывода: ";
inline constexpr std::string_view kCannotReadOutput = "не удалось прочитать вывод команды: ";
inline constexpr std::string_view kOutputUnreliable = "вывод команды не удалось надёжно получить";
inline constexpr std::string_view kOutputCutNotice = "…(начало вывода опущено)\n";
}  // namespace text

// The output kept while the command runs: above kOutputCutAt bytes the
// front is dropped to at most kOutputKeep bytes, at a character boundary.
inline constexpr std::size_t kOutputCutAt = 120'000;
inline constexpr std::size_t kOutputKeep = 60'000;
// Characters (Unicode scalar values) of the answer's output.
inline constexpr std::size_t kOutputChars = 30'000;

// Both streams' text in arrival order, each read decoded by itself (ill-formed
// bytes become U+FFFD) and bounded as above.
class OutputBuffer {
 public:
  void append(std::string_view bytes);
  std::string text() const;
  // The most bytes held after any append.
  std::size_t peak_bytes() const { return peak_.load(); }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::atomic<std::size_t> peak_{0};
};

// The answer's output: the whole text when it has at most kOutputChars
// characters, else the cut notice and its last kOutputChars characters.
std::string answer_output(std::string_view text);

// What a run exposes to its caller besides the answer.
struct RunProbe {
  std::size_t peak_output_bytes = 0;
};

// The gate, the permit, the sandbox, the spawn (stdin from the null device,
// two pipes), the readers, the wait, the group's end, the answer:
// {"command","exit_code","output","sandbox","seconds","timed_out"}.
// Errors start with "command_not_started: " or "command_effect_unknown: ".
[[nodiscard]] std::expected<boost::json::object, std::string> project_run_command(
    const Caller& caller, AgentCommandAccessState& state, std::string_view path,
    std::string_view command, std::optional<std::uint64_t> timeout,
    const std::optional<std::string>& permit, RunProbe* probe = nullptr,
    const std::filesystem::path& bubblewrap = agent_sandbox::kDefaultBubblewrap);

}  // namespace zendrik::agent_tools
