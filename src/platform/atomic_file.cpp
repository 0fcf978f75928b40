/*
 * Replaces a file by writing a temporary one in the same folder and renaming it over the target.
 * Both write_file_atomic overloads keep one order: create, write, flush, close, rename, flush the
 * folder. One works from a path, the other from an open folder descriptor, and they share the name
 * generator and write_fully. Up to the rename a failure removes the temporary file.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace zendrik::platform {
namespace {

constexpr int kNameAttempts = 16;

std::unexpected<std::string> failure(int error) {
  return std::unexpected(std::system_category().message(error));
}

// A fresh name beside `name`: hidden, and unique per process and call.
std::string temporary_leaf(std::string_view name) {
  // The counter separates calls within a process, threads included; the clock's low 24 bits make a
  // clash with a leftover file of an earlier process with the same id unlikely.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return fmt::format(".{}.tmp-{}-{}-{:x}", name, ::getpid(), counter.fetch_add(1),
                     stamp & 0xffffff);
}

std::filesystem::path temporary_name(const std::filesystem::path& target) {
  // Staying in the target's folder matters: rename cannot cross file systems.
  return target.parent_path() / temporary_leaf(target.filename().native());
}

}  // namespace

bool write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write leaves the rest for the next round: 4 of 10 bytes taken, 6 remain.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

[[nodiscard]] std::expected<void, std::string> write_file_atomic(
    const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  std::filesystem::path temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < kNameAttempts && !fd; ++attempt) {
    temp = temporary_name(target);
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    // O_EXCL refuses a name already in use, and just that case is worth another name.
    if (!fd && errno != EEXIST) return failure(errno);
  }
  if (!fd) return failure(EEXIST);

  // Takes the error by value, so the close and unlink here cannot overwrite the errno being
  // reported.
  const auto abandon = [&](int error) {
    fd.reset();
    ::unlink(temp.c_str());
    return failure(error);
  };
  if (!write_fully(fd.get(), bytes)) return abandon(errno);
  // Flushed before the rename, or a crash could leave the target's name on incomplete content.
  if (::fsync(fd.get()) != 0) return abandon(errno);
  // Some file systems report write errors only at close. release() gives up ownership first, so
  // the descriptor is not closed twice.
  if (::close(fd.release()) != 0) return abandon(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);

  // The rename is durable only once the folder itself is flushed. Some file
  // systems cannot fsync a folder (EINVAL); the content is in place anyway.
  const auto folder = target.has_parent_path() ? target.parent_path() : ".";
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failure(errno);
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return failure(errno);
  return {};
}

[[nodiscard]] std::expected<void, std::string> write_file_atomic(int folder_fd,
                                                                 std::string_view name,
                                                                 std::string_view bytes,
                                                                 mode_t mode, AtomicMode rule) {
  const auto fail = [](int error) { return std::unexpected(os_error_text(error)); };
  // A slash or ".." would lead out of the folder, and a NUL would cut the name short in the system
  // calls.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return fail(EINVAL);
  const std::string target(name);
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < kNameAttempts && !fd; ++attempt) {
    temp = temporary_leaf(name);
    fd.reset(::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode));
    if (!fd && errno != EEXIST) return fail(errno);
  }
  if (!fd) return fail(EEXIST);

  const auto abandon = [&](int error) {
    fd.reset();
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return fail(error);
  };
  // The umask has already narrowed the mode at creation: 0664 under umask 022 gives 0644, and
  // fchmod restores 0664.
  if (rule == AtomicMode::exact && ::fchmod(fd.get(), mode) != 0) return abandon(errno);
  if (!write_fully(fd.get(), bytes)) return abandon(errno);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (::close(fd.release()) != 0) return abandon(errno);
  if (::renameat(folder_fd, temp.c_str(), folder_fd, target.c_str()) != 0) return abandon(errno);
  // The temporary name is gone after the rename, so nothing is left to unlink. folder_fd stays
  // open for its owner.
  if (::fsync(folder_fd) != 0 && errno != EINVAL) return fail(errno);
  return {};
}

}  // namespace zendrik::platform
