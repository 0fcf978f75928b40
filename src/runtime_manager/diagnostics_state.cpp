#include "runtime_manager/diagnostics_state.h"

#include <system_error>

namespace zendrik::runtime_manager {

[[nodiscard]] std::expected<void, std::string> DiagnosticsState::remember(
    std::string id, std::filesystem::path archive) {
  std::optional<LastReport> replaced;
  {
    auto held = last_report.lock();
    if (!held) return std::unexpected(std::string(held.error().text()));
    replaced = std::exchange(**held, LastReport{std::move(id), std::move(archive)});
  }
  if (replaced) {
    std::error_code ignored;
    std::filesystem::remove_all(replaced->archive.parent_path(), ignored);
  }
  return {};
}

[[nodiscard]] std::expected<std::filesystem::path, std::string> DiagnosticsState::report_path(
    std::string_view id) {
  auto held = last_report.lock();
  if (!held) return std::unexpected(std::string(held.error().text()));
  const std::optional<LastReport>& last = **held;
  if (!last || last->id != id) return std::unexpected(std::string(kReportStale));
  return last->archive;
}

std::optional<DiagnosticsBusyGuard> DiagnosticsBusyGuard::take(DiagnosticsState& state) {
  bool expected = false;
  if (!state.busy.compare_exchange_strong(expected, true)) return std::nullopt;
  return DiagnosticsBusyGuard(state);
}

DiagnosticsBusyGuard::~DiagnosticsBusyGuard() {
  if (state_ != nullptr) state_->busy.store(false);
}

}  // namespace zendrik::runtime_manager
