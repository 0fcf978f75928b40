// Keep-awake: while it is on, one `systemd-inhibit` child holds a block lock
// of the login manager for idle and sleep. The lock lasts exactly as long as
// that child runs, so switching off is closing the child's standard input.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop_state.h"
#include "desktop/help_answers.h"
#include "lib/app_context.h"
#include "lib/command_table.h"
#include "platform/process.h"

namespace zendrik::desktop {

// What the child prints once the lock is taken: the first 20 bytes of its
// standard output.
inline constexpr std::string_view kReadyLine = "ZENDRIK_AWAKE_READY\n";
// How long acquire() waits for the ready line.
inline constexpr std::chrono::seconds kReadyTimeout{2};
// How long stop() lets the child end on its own before killing its group.
inline constexpr std::chrono::milliseconds kStopGrace{200};
// How long the one `systemd-inhibit --help` look per program may take.
inline constexpr std::chrono::seconds kHelpTimeout{2};
// The most of the child's error output a failure quotes.
inline constexpr std::size_t kErrorOutputLimit = 2048;

inline constexpr std::string_view kNotConfirmedText =
    "Linux не подтвердил защиту от сна. Проверьте доступность systemd-logind и права на запрет "
    "сна. ";

// The program's arguments after its name. `--no-ask-password` goes in only
// when the installed systemd-inhibit knows it (systemd 252 refuses it).
std::vector<std::string> inhibit_arguments(bool no_ask_password);

// One running systemd-inhibit child in a process group of its own, with the
// write end of its standard input and the read end of its standard error.
// Destroying it stops the child first.
class Inhibitor {
 public:
  // Starts a child and waits for its ready line (up to kReadyTimeout).
  // Whether it gets --no-ask-password comes from `help`.
  [[nodiscard]] static std::expected<std::shared_ptr<Inhibitor>, std::string> acquire(
      HelpAnswers& help);

  ~Inhibitor();
  Inhibitor(const Inhibitor&) = delete;
  Inhibitor& operator=(const Inhibitor&) = delete;

  // Whether the child still runs. Never reaps it, so its group stays
  // reachable for stop().
  [[nodiscard]] std::expected<bool, std::string> active();

  // Closes the child's input, gives it kStopGrace to end, then kills its
  // whole group; reaps it. Safe to call again.
  void stop();

  pid_t pid() const { return child_.pid(); }

 private:
  explicit Inhibitor(platform::Child child) : child_(std::move(child)) {}
  // Up to kErrorOutputLimit bytes of the child's error output, trimmed;
  // empty when they are not UTF-8.
  std::string error_output();

  platform::Child child_;
};

// Switches keep-awake with the inhibitor slot already locked: the answer is
// whether keep-awake is on afterwards. A new child asks `help` about its
// program.
[[nodiscard]] std::expected<bool, std::string> set_keep_awake(HelpAnswers& help,
                                                              std::shared_ptr<Inhibitor>& held,
                                                              bool on);

// Under the keep_awake lock: whether a held inhibitor's child still runs. A
// child found ended is released. Fails with the poisoned-lock text or the
// query's own text.
[[nodiscard]] std::expected<bool, std::string> keep_awake_status(DesktopState& state);
// The same, reading every failure as false.
bool keep_awake_active(DesktopState& state);

// Under the keep_awake lock, releases the inhibitor; a poisoned lock is
// skipped. The exit routine's keep-awake step.
void release_keep_awake(DesktopState& state);

// desktop_keep_awake_set.
void register_keep_awake_commands(CommandTable& table);
// The exit routine's keep-awake step: releases the lock of the desktop state.
void keep_awake_exit_step(AppHandle& app);

}  // namespace zendrik::desktop
