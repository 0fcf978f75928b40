#include "workbench/instructions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zendrik::workbench {

namespace fs = std::filesystem;

[[nodiscard]] std::expected<std::optional<std::string>, std::string> project_instructions_read(
    std::string_view path) {
  const fs::path folder{std::string(path)};
  if (!folder.is_absolute()) return std::unexpected("путь к проекту должен быть абсолютным");
  const fs::path file = folder / "AGENTS.md";

  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::optional<std::string>{};

  const fs::path resolved = fs::canonical(file, error);
  if (error)
    return std::unexpected(
        fmt::format("не удалось открыть AGENTS.md: {}", platform::os_error_text(error)));
  const fs::path resolved_folder = fs::canonical(folder, error);
  if (error)
    return std::unexpected(
        fmt::format("не удалось открыть папку проекта: {}", platform::os_error_text(error)));
  if (!resolved.has_parent_path() || resolved.parent_path() != resolved_folder)
    return std::unexpected(std::string(kInstructionsOutside));

  // The resolved path holds no link; O_NOFOLLOW refuses one swapped in since,
  // and O_NONBLOCK keeps a FIFO swapped in from blocking the open.
  const auto too_big = [](std::uint64_t size) {
    return std::unexpected(fmt::format("AGENTS.md слишком велик: {} байт, допустимо не больше {}",
                                       size, kInstructionsCap));
  };
  const auto read_failed = [](int error) {
    return std::unexpected(
        fmt::format("не удалось прочитать AGENTS.md: {}", platform::os_error_text(error)));
  };
  const platform::UniqueFd fd(
      ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    // A file that may not be opened is still judged by its size first; the
    // failed open is then its failed read.
    const int open_error = errno;
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0)
      return std::unexpected(platform::os_error_text(errno));
    if (static_cast<std::uint64_t>(info.st_size) > kInstructionsCap) return too_big(info.st_size);
    return read_failed(open_error);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::optional<std::string>{};
  if (static_cast<std::uint64_t>(info.st_size) > kInstructionsCap) return too_big(info.st_size);

  // One byte past the cap tells a file that grew since its size was read.
  std::string text(kInstructionsCap + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return read_failed(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kInstructionsCap) return too_big(filled);
  text.resize(filled);
  if (!platform::is_valid_utf8(text))
    return std::unexpected("не удалось прочитать AGENTS.md: stream did not contain valid UTF-8");
  return std::optional<std::string>{std::move(text)};
}

}  // namespace zendrik::workbench
