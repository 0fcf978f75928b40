// Interactive terminals of the workbench: the user's login shell on a
// pseudo-terminal in a project folder. The interface names each terminal
// with an id of its own; output goes to it as "terminal-output" events and
// the end as one "terminal-exit".
//
// Each session has one detached I/O thread. It reads the master side and
// forwards whole characters, everything that is ready in one event; it also
// writes the input that did not fit at once, so a program that stops reading
// never blocks the main thread. Once the interface acknowledges what its
// emulator took (terminal_ack), the thread stops reading while more than
// kTerminalUnackedHighWater of output is unacknowledged: the program then
// waits on its full terminal instead of flooding the page. A closed session,
// or a consumer silent for kTerminalAckSilence while output waits, no
// longer holds the reader back. When
// the last holder of the terminal is gone the read fails (EIO) and the thread
// removes its own session (recognised by its token: a newer session under the
// same id stays) and emits "terminal-exit" after its last output.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/app_context.h"
#include "lib/guarded.h"
#include "platform/process.h"

namespace zendrik::workbench {

inline constexpr std::string_view kTerminalOutputEvent = "terminal-output";
inline constexpr std::string_view kTerminalExitEvent = "terminal-exit";
inline constexpr std::string_view kTerminalIdRequired = "terminal id is required";
inline constexpr std::string_view kTerminalClosed = "терминал закрыт";
inline constexpr std::string_view kTerminalInputFull = "терминал не принимает ввод";

inline constexpr std::size_t kTerminalIdMaxBytes = 120;
// Input waiting for the shell to read it, per session.
inline constexpr std::size_t kTerminalInputQueueBytes = 1 << 20;
// Output sent but not yet acknowledged, in UTF-16 code units (the length
// of the page's strings), above which the reader waits: some 50 ms of the
// emulator's parsing. A quarter of this left the page idle, waiting for the
// next event, a fifth of the time of a long `cat`; twice this made the
// page's longest frame gap grow with the larger batches it then gets.
inline constexpr std::uint64_t kTerminalUnackedHighWater = 1024 * 1024;
// A consumer that acknowledges nothing for this long while the reader waits
// is taken as gone (a page that reloaded): reading goes on unpaced until its
// next acknowledgement.
inline constexpr std::chrono::milliseconds kTerminalAckSilence{5000};
// The most output one "terminal-output" event carries: what is ready is
// read until the terminal has no more or this much has come.
inline constexpr std::size_t kTerminalBurstBytes = 64 * 1024;
inline constexpr unsigned short kTerminalMinRows = 2;
inline constexpr unsigned short kTerminalMinCols = 10;

// The master side and the input not yet written, shared by a session and its
// I/O thread.
struct TerminalIo;

struct TerminalSession {
  std::shared_ptr<TerminalIo> io;
  platform::Child child;
  std::uint64_t token = 0;
};

// The workbench's process-wide state: the terminal sessions by id.
struct WorkbenchState {
  static constexpr std::string_view kStateName = "WorkbenchState";
  Guarded<std::unordered_map<std::string, TerminalSession>> sessions;
  std::atomic<std::uint64_t> next_token{1};
};

// The terminal's shell: SHELL when it is set, valid UTF-8 and not blank (the
// value as it stands); else the account's shell from the password database
// when it names an executable file; else "/bin/sh".
std::string choose_terminal_shell(const std::optional<std::string>& shell_variable,
                                  const std::optional<std::string>& account_shell);
std::string terminal_shell();

// Opens the terminal `id` (ending the one open under it) in the project
// folder `cwd`, of at least 2 rows and 10 columns; its events go to `app`.
[[nodiscard]] std::expected<bool, std::string> terminal_open(
    AppHandle& app, const std::shared_ptr<WorkbenchState>& state, std::string_view id,
    std::string_view cwd, std::uint16_t cols, std::uint16_t rows);
// Writes what the terminal takes at once and queues the rest for the I/O
// thread; more than kTerminalInputQueueBytes waiting is refused.
[[nodiscard]] std::expected<bool, std::string> terminal_write(WorkbenchState& state,
                                                              std::string_view id,
                                                              std::string_view data);
[[nodiscard]] std::expected<bool, std::string> terminal_resize(WorkbenchState& state,
                                                               std::string_view id,
                                                               std::uint16_t cols,
                                                               std::uint16_t rows);
// The interface's emulator took `length` more UTF-16 code units of the
// session's output. False when no session has that id.
bool terminal_ack(WorkbenchState& state, std::string_view id, std::uint64_t length);
bool terminal_close(WorkbenchState& state, std::string_view id);

// Ends every terminal's shell (the exit routine's step).
void shutdown(AppHandle& app);

}  // namespace zendrik::workbench
