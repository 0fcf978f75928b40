/*
 * Reads a run's report under strict file checks and publishes a new one so that its name never
 * shows a half-written text. save_into writes and flushes a temporary file, links it to the final
 * name and removes the temporary name. When the final name is already taken, it uses read_report
 * to compare the texts. Callers make the reports folder beforehand and validate the run id, which
 * goes into the file names unchanged.
 */
#include "run_reports/saved_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zendrik::run_reports {

namespace {

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part of the text, so the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

[[nodiscard]] std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Flushing a file does not make its name in the folder durable; that needs an fsync of the
  // folder itself.
  if (!fd || ::fsync(fd.get()) != 0) return fail("Report sync failed");
  return {};
}

std::uint64_t random_u64() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

std::filesystem::path report_path(const std::filesystem::path& reports, std::string_view run_id) {
  return reports / fmt::format("run-{}.txt", run_id);
}

[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_report(
    const std::filesystem::path& path) {
  struct stat folder {};
  if (::lstat(path.parent_path().c_str(), &folder) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail(kStorageUnavailable);
  }
  if (!S_ISDIR(folder.st_mode)) return fail(kInvalidDirectory);
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return fail(kStorageUnavailable);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(kStorageUnavailable);
  // The checks use the open descriptor, so they describe the very file that is read below. The
  // mask 077 refuses any group or other permission: 0600 passes, 0640 fails.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxReportBytes ||
      (info.st_mode & 077) != 0 || info.st_nlink != 1 || info.st_uid != ::geteuid())
    return fail(kInvalidReport);
  // One byte more than the limit, so a file that grew after fstat is noticed: 65537 bytes read
  // means too large.
  std::string text(kMaxReportBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(kStorageUnavailable);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  if (got > kMaxReportBytes || !platform::is_valid_utf8(text)) return fail(kInvalidReport);
  return text;
}

[[nodiscard]] std::expected<void, std::string> save_into(const std::filesystem::path& reports,
                                                         std::string_view run_id,
                                                         std::string_view text) {
  const std::filesystem::path temporary =
      reports / fmt::format(".{}-{}-{}.tmp", run_id, ::getpid(), random_u64());
  const std::filesystem::path target = report_path(reports, run_id);
  {
    // O_EXCL makes the open fail rather than reuse an existing file. The block closes the
    // descriptor before the name is published.
    platform::UniqueFd fd(
        ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(kStorageUnavailable);
    if (!write_all(fd.get(), text) || ::fsync(fd.get()) != 0) {
      ::unlink(temporary.c_str());
      return fail("Report write failed");
    }
  }
  // link fails with EEXIST when the target exists, where rename would replace the earlier report.
  if (::link(temporary.c_str(), target.c_str()) == 0) {
    if (::unlink(temporary.c_str()) != 0) return fail("Report cleanup failed");
    return sync_folder(reports);
  }
  const int link_error = errno;
  if (link_error != EEXIST) {
    ::unlink(temporary.c_str());
    return fail("Report publish failed");
  }
  // The name is taken: by the same text the save is done, else it is refused.
  auto saved = read_report(target);
  if (!saved || !*saved || **saved != text) {
    ::unlink(temporary.c_str());
    if (!saved) return std::unexpected(std::move(saved.error()));
    return fail(kDifferentReport);
  }
  if (::unlink(temporary.c_str()) != 0) return fail("Report cleanup failed");
  // Flushed here as well, since whoever created the name may not have flushed the folder yet.
  return sync_folder(reports);
}

}  // namespace zendrik::run_reports
