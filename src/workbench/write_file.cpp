#include "workbench/write_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <boost/json/value.hpp>

#include "lib/thread_pools.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "workbench/beneath.h"
#include "workbench/bytes.h"
#include "workbench/change.h"
#include "workbench/paths.h"
#include "workbench/read_file.h"

namespace zendrik::workbench {

namespace json = boost::json;

namespace {

enum class Method { plain, exclusive, append, append_exclusive };

// Contents from this size on are hashed beside their write.
constexpr std::size_t kDigestAsideFrom = 256 * 1024;

// The SHA-256 of bytes the caller keeps, taken by a task pool worker while
// the caller goes on. Whichever of the two comes to it first takes it, so a
// busy pool never keeps the caller waiting in its queue. When the caller
// drops it untaken, a worker that has not started never touches the bytes,
// and one that has is waited for: the bytes need only outlive this object.
class DigestAside {
 public:
  explicit DigestAside(std::string_view bytes) : shared_(std::make_shared<Shared>(bytes)) {
    try {
      task_pool().spawn([shared = shared_] { shared->run(); });
    } catch (const std::system_error&) {
      // No worker to be had: take() hashes on the caller's thread.
    }
  }
  ~DigestAside() {
    if (shared_->claimed.exchange(true)) shared_->wait();
  }
  DigestAside(const DigestAside&) = delete;
  DigestAside& operator=(const DigestAside&) = delete;

  std::string take() {
    shared_->run();
    shared_->wait();
    return std::move(shared_->digest);
  }

 private:
  struct Shared {
    explicit Shared(std::string_view b) : bytes(b) {}
    void run() {
      if (claimed.exchange(true)) return;
      std::string hex = platform::sha256_hex(bytes);
      {
        std::lock_guard lock(mutex);
        digest = std::move(hex);
        done = true;
      }
      finished.notify_all();
    }
    void wait() {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return done; });
    }
    std::string_view bytes;
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::string digest;
  };
  std::shared_ptr<Shared> shared_;
};

bool is_digest(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string open_error(int error) {
  return error == ELOOP ? std::string(kLinkRefused) : platform::os_error_text(error);
}

// The metadata of the entry itself (a link there was refused already).
std::optional<struct stat> look(int folder_fd, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

// The whole file as UTF-8 text, or nothing when it cannot be read as such.
std::optional<std::string> read_text(int folder_fd, const std::string& name) {
  const platform::UniqueFd fd(
      ::openat(folder_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto read = read_bounded(fd.get(), TakeDigest::no);
  if (!read || read->bytes.size() != static_cast<std::uint64_t>(read->info.st_size) ||
      !platform::is_valid_utf8(read->bytes))
    return std::nullopt;
  return std::move(read->bytes);
}

[[nodiscard]] std::expected<void, std::string> create_exclusively(int folder_fd,
                                                                  const std::string& name,
                                                                  std::string_view contents) {
  const platform::UniqueFd fd(
      ::openat(folder_fd, name.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) return std::unexpected(std::string(kCreateFoundFile));
    return std::unexpected(open_error(errno));
  }
  if (!platform::write_fully(fd.get(), contents)) {
    const int error = errno;
    // The file is this call's own: a failed write leaves no part of it.
    ::unlinkat(folder_fd, name.c_str(), 0);
    return std::unexpected(platform::os_error_text(error));
  }
  return {};
}

struct Appended {
  json::value change;
  std::optional<std::string> text_after;
};

[[nodiscard]] std::expected<Appended, std::string> append_to(int folder_fd, const std::string& name,
                                                             std::string_view relative,
                                                             std::string_view contents,
                                                             bool exclusive) {
  const auto sized = look(folder_fd, name);
  const std::uint64_t size = sized ? static_cast<std::uint64_t>(sized->st_size) : 0;
  if (size + contents.size() > kUnchunkedCap) return std::unexpected(std::string(kFileTooLarge));

  const bool is_new = !look(folder_fd, name);
  std::optional<std::string> before =
      is_new ? std::optional<std::string>("") : read_text(folder_fd, name);

  const int flags =
      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (exclusive ? O_EXCL : 0);
  const platform::UniqueFd fd(::openat(folder_fd, name.c_str(), flags, 0666));
  if (!fd) return std::unexpected(open_error(errno));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(platform::os_error_text(errno));
  if (!platform::write_fully(fd.get(), contents)) {
    const int error = errno;
    // A write cut short (a full disk, the file-size limit) takes back what
    // it wrote: the file keeps the bytes it had, and a file this call
    // created goes again.
    const bool taken_back = exclusive ? ::unlinkat(folder_fd, name.c_str(), 0) == 0
                                      : ::ftruncate(fd.get(), opened.st_size) == 0;
    (void)taken_back;  // the write's own error is the answer either way
    return std::unexpected(platform::os_error_text(error));
  }

  Appended out{json::value(nullptr), read_text(folder_fd, name)};
  if (before && out.text_after)
    out.change = bounded_file_change(relative, *before, *out.text_after, is_new);
  return out;
}

}  // namespace

[[nodiscard]] std::expected<json::object, std::string> project_write_file(
    std::string_view path, std::string_view relative, std::string_view contents,
    std::optional<std::string_view> mode, std::optional<std::string_view> expected_sha256) {
  const std::size_t length = contents.size();
  if (!mode) {
    if (length > kUnchunkedCap) return std::unexpected(std::string(kFileTooLarge));
  } else if (*mode == "overwrite" || *mode == "append") {
    if (length > kChunkCap)
      return std::unexpected(fmt::format(
          "Слишком большое содержимое за один вызов ({} КБ, лимит 32 КБ). Запиши файл частями: "
          "первый вызов mode=\"overwrite\", следующие — mode=\"append\".",
          (length + 1023) / 1024));
  } else {
    return std::unexpected(std::string(kUnknownWriteMode));
  }
  const bool append = mode == "append";
  const bool absent = expected_sha256 == "absent";
  if (expected_sha256 && !absent && !is_digest(*expected_sha256))
    return std::unexpected(std::string(kBadExpectedSha256));

  auto project = project_dir(path);
  if (!project) return std::unexpected(std::move(project.error()));
  auto entry = prepare_new(*project, relative);
  if (!entry) return std::unexpected(std::move(entry.error()));
  const int folder = entry->folder.get();
  const std::string& name = entry->name;
  if (auto refused = refuse_link(folder, name); !refused)
    return std::unexpected(std::move(refused.error()));
  const bool exists = look(folder, name).has_value();

  std::optional<std::string> digest;
  if (exists && (expected_sha256 || mode == "overwrite")) {
    const platform::UniqueFd fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected(open_error(errno));
    // Only the digest is wanted: the old bytes pass through a small buffer.
    auto read = digest_bounded(fd.get());
    if (!read) return std::unexpected(std::move(read.error()));
    if (read->read > kUnchunkedCap) return std::unexpected(std::string(kTooLargeToReplace));
    digest = std::move(read->sha256);
  }

  // The decision: which write, or which refusal.
  Method method = Method::plain;
  if (!expected_sha256) {
    if (append)
      method = Method::append;
    else if (mode && exists)
      return std::unexpected(std::string(kOverwriteNeedsDigest));
    else if (mode)
      method = Method::exclusive;
  } else if (absent) {
    // Looked at once more right before the write; the exclusive open closes
    // the gap that remains.
    if (exists || look(folder, name)) return std::unexpected(std::string(kAbsentButExists));
    method = append ? Method::append_exclusive : Method::exclusive;
  } else {
    if (!exists || digest != *expected_sha256)
      return std::unexpected(std::string(kChangedSinceRead));
    method = append ? Method::append : Method::plain;
  }

  json::value change(nullptr);
  json::value sha256(nullptr);
  std::optional<json::object> receipt;
  if (method == Method::append || method == Method::append_exclusive) {
    auto appended = append_to(folder, name, relative, contents, method == Method::append_exclusive);
    if (!appended) return std::unexpected(std::move(appended.error()));
    if (appended->text_after) receipt = syntax_receipt(relative, *appended->text_after);
    change = std::move(appended->change);
  } else {
    // A large whole write's digest is taken on the task pool while this
    // thread writes: started only now, it never competes with the hash of
    // the old file for a processor, and a refused write takes none.
    std::optional<DigestAside> digest_aside;
    if (length >= kDigestAsideFrom) digest_aside.emplace(contents);
    auto written = method == Method::exclusive ? create_exclusively(folder, name, contents)
                                               : replace_whole(folder, name, contents);
    if (!written) return std::unexpected(std::move(written.error()));
    std::string new_digest = digest_aside ? digest_aside->take() : platform::sha256_hex(contents);
    receipt = syntax_receipt(relative, contents);
    sha256 = std::move(new_digest);
  }
  // Members in ascending key order.
  json::object out;
  out["bytes"] = length;
  out["change"] = std::move(change);
  out["full"] = platform::lossy_utf8(entry->full.native());
  out["path"] = relative;
  out["sha256"] = std::move(sha256);
  if (receipt) out["syntax"] = std::move(*receipt);
  return out;
}

}  // namespace zendrik::workbench
