#include "platform/private_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/unique_fd.h"

namespace zendrik::platform {

bool make_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    ::mkdir(partial.c_str(), 0700);
  }
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int open_private_append(const std::filesystem::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

[[nodiscard]] std::expected<void, AppendStep> append_private_line(const std::filesystem::path& file,
                                                                  std::string_view line,
                                                                  std::uintmax_t rotate_above) {
  // The file is opened first and its folder made only when it is missing, so
  // an append to an existing log costs open, fstat, write and close.
  UniqueFd fd(open_private_append(file));
  if (!fd && errno == ENOENT) {
    if (!make_private_folder(file.parent_path())) return std::unexpected(AppendStep::Folder);
    fd.reset(open_private_append(file));
  }
  if (!fd) return std::unexpected(AppendStep::Open);
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > rotate_above) {
    std::filesystem::path rotated = file;
    rotated += ".1";
    if (::rename(file.c_str(), rotated.c_str()) != 0) return std::unexpected(AppendStep::Rotate);
    fd.reset(open_private_append(file));
    if (!fd) return std::unexpected(AppendStep::Open);
  }
  const ssize_t written = ::write(fd.get(), line.data(), line.size());
  if (written < 0 || static_cast<std::size_t>(written) != line.size())
    return std::unexpected(AppendStep::Write);
  return {};
}

}  // namespace zendrik::platform
