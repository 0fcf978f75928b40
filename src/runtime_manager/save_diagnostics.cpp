#include "runtime_manager/save_diagnostics.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include <boost/json/object.hpp>

#include "lib/dialogs.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "runtime_manager/doctor_reports.h"

namespace zendrik::runtime_manager {
namespace json = boost::json;

namespace {

json::value saved_answer(bool saved) {
  json::object answer;
  answer["saved"] = saved;
  return answer;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code first;
  std::error_code second;
  const auto left = std::filesystem::canonical(a, first);
  const auto right = std::filesystem::canonical(b, second);
  return !first && !second && left == right;
}

}  // namespace

[[nodiscard]] std::expected<json::value, std::string> runtime_manager_save_diagnostics(
    AppHandle& app, std::shared_ptr<DiagnosticsState> state, std::string id) {
  auto busy = DiagnosticsBusyGuard::take(*state);
  if (!busy) return std::unexpected(std::string(kDiagnosticsBusy));
  auto archive = state->report_path(id);
  if (!archive) return std::unexpected(archive.error());
  auto chosen = app.dialogs().save_file(kSuggestedArchiveName, "ZIP", "zip");
  if (!chosen) return saved_answer(false);
  if (same_file(*chosen, *archive)) return saved_answer(true);
  auto bytes = read_bounded(*archive, kArchiveMaxBytes);
  if (!bytes) return std::unexpected(bytes.error());
  // A temporary file beside the chosen name, renamed over it: whatever stands
  // at the name (a link too) is replaced, never followed or opened to others.
  const std::filesystem::path folder = chosen->parent_path().empty() ? "." : chosen->parent_path();
  platform::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return std::unexpected(platform::os_error_text(errno));
  auto written = platform::write_file_atomic(folder_fd.get(), chosen->filename().native(), *bytes,
                                             0600, platform::AtomicMode::exact);
  if (!written) return std::unexpected(written.error());
  return saved_answer(true);
}

}  // namespace zendrik::runtime_manager
