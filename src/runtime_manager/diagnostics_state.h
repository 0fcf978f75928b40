// The doctor's managed state: the last successful report, and the flag that
// keeps checks and saves from overlapping.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/guarded.h"
#include "platform/process.h"

namespace zendrik::runtime_manager {

inline constexpr std::string_view kDiagnosticsBusy = "Проверка runtime уже идёт";
inline constexpr std::string_view kReportStale = "Отчёт устарел. Запустите проверку снова.";

struct LastReport {
  std::string id;
  std::filesystem::path archive;
};

class DiagnosticsState {
 public:
  static constexpr std::string_view kStateName = "DiagnosticsState";

  // Stores this report as the last one, then deletes the folder of the
  // report it replaces (outside the lock; failures ignored).
  [[nodiscard]] std::expected<void, std::string> remember(std::string id,
                                                          std::filesystem::path archive);

  // The archive of the last report when `id` names it byte for byte; its
  // existence is not examined.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> report_path(std::string_view id);

  Guarded<std::optional<LastReport>> last_report;
  // Set while a check or a save runs.
  std::atomic<bool> busy{false};
  // The diagnostics component while it runs, unreaped, so the exit routine
  // can stop its whole group; the runner takes it out before reaping it.
  Guarded<std::optional<platform::Child>> running;
};

// Holds DiagnosticsState::busy while one check or save runs; dropping it
// releases the flag.
class DiagnosticsBusyGuard {
 public:
  // The guard, or nothing when a check or save already holds the flag.
  static std::optional<DiagnosticsBusyGuard> take(DiagnosticsState& state);
  DiagnosticsBusyGuard(DiagnosticsBusyGuard&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)) {}
  DiagnosticsBusyGuard& operator=(DiagnosticsBusyGuard&&) = delete;
  ~DiagnosticsBusyGuard();

 private:
  explicit DiagnosticsBusyGuard(DiagnosticsState& state) : state_(&state) {}
  DiagnosticsState* state_;
};

}  // namespace zendrik::runtime_manager
