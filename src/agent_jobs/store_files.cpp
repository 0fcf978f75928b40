/*
 * Opens, reads and replaces the job store's files for the code that starts jobs and the code that
 * reopens the store. Opening goes through private_file_at, which checks the descriptor it got;
 * private_file is the same call for a plain path. Replacing runs from persist, which makes the
 * text, to persist_text, which fills a new file beside the target and renames it into place. No
 * state or lock is kept here between calls.
 */
#include "agent_jobs/store_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "lib/json.h"
#include "platform/atomic_file.h"

namespace zendrik::agent_jobs {

namespace fs = std::filesystem;

std::unexpected<std::string> storage_unavailable() {
  return std::unexpected(std::string(kStorageUnavailable));
}

[[nodiscard]] std::expected<platform::UniqueFd, std::string> private_file_at(int folder_fd,
                                                                             const char* name,
                                                                             bool create,
                                                                             std::size_t* size) {
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
  if (create) flags |= O_CREAT | O_EXCL;
  platform::UniqueFd fd(::openat(folder_fd, name, flags, 0600));
  if (!fd) return storage_unavailable();
  struct stat meta {};
  // The checks look at the open descriptor, not the name, so they hold for the very file the
  // caller gets even if the name is changed meanwhile.
  if (::fstat(fd.get(), &meta) != 0 || !S_ISREG(meta.st_mode) || meta.st_nlink != 1) {
    return storage_unavailable();
  }
  // The umask can strip bits from the mode given to openat: with 0277, 0600 would become 0400.
  // Setting it again makes it exact.
  if (create && ::fchmod(fd.get(), 0600) != 0) return storage_unavailable();
  if (size) *size = static_cast<std::size_t>(meta.st_size);
  return fd;
}

[[nodiscard]] std::expected<platform::UniqueFd, std::string> private_file(const fs::path& path,
                                                                          bool create) {
  return private_file_at(AT_FDCWD, path.c_str(), create);
}

[[nodiscard]] std::expected<std::string, std::string> read_bounded(
    int fd, std::size_t limit, std::optional<std::size_t> known_size) {
  // Sized from the file's length (one byte more, to see that it grew), so
  // that a small record does not cost a buffer of the whole limit.
  if (!known_size) {
    struct stat meta {};
    if (::fstat(fd, &meta) == 0 && meta.st_size >= 0)
      known_size = static_cast<std::size_t>(meta.st_size);
  }
  // With a limit of 262,144, a 10,000-byte file gets 10,001 bytes of room and a 100-byte file
  // 4,096.
  const std::size_t room =
      known_size ? std::min(limit, std::max<std::size_t>(*known_size + 1, 4096)) : limit;
  std::string out(room, '\0');
  std::size_t have = 0;
  // Text longer than the limit is cut without an error, so a caller that must notice passes one
  // byte more, as inspect does with kRecordLimit + 1.
  while (have < limit) {
    if (have == out.size()) out.resize(std::min(limit, out.size() * 2));
    const ssize_t n = ::pread(fd, out.data() + have, out.size() - have, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return storage_unavailable();
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    // Records are replaced whole, never appended to: the length the open
    // saw is the whole file, and a read that ends there needs no other to
    // find its end.
    if (known_size && have == *known_size && have < out.size()) break;
  }
  out.resize(have);
  return out;
}

std::string random_hex16() {
  std::array<unsigned char, 8> bytes{};
  std::size_t have = 0;
  while (have < bytes.size()) {
    // A call may give fewer bytes or be interrupted; the loop then asks for the rest.
    const ssize_t n = ::getrandom(bytes.data() + have, bytes.size() - have, 0);
    if (n > 0) have += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(16);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

fs::path sibling_name(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out.replace_extension();
  out += "." + random_hex16() + "." + std::string(suffix);
  return out;
}

[[nodiscard]] std::expected<void, std::string> persist_text(const fs::path& path,
                                                            std::string_view text) {
  // A text of exactly 262,144 bytes still passes, which matches the largest record inspect accepts
  // when the store is reopened.
  if (text.size() > kRecordLimit) return std::unexpected(std::string(kStorageLimit));
  const fs::path temporary = sibling_name(path, "tmp");
  auto fd = private_file(temporary, true);
  if (!fd) return storage_unavailable();
  // Flushed before the rename, since otherwise a crash could leave the final name on incomplete
  // contents.
  const bool written = platform::write_fully(fd->get(), text) && ::fsync(fd->get()) == 0;
  fd->reset();
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return storage_unavailable();
  }
  const fs::path parent = path.parent_path();
  if (parent.empty()) return storage_unavailable();
  // The rename is a change to the folder, so the folder needs its own flush to make the new entry
  // durable.
  platform::UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0) return storage_unavailable();
  return {};
}

[[nodiscard]] std::expected<void, std::string> persist(const fs::path& path,
                                                       const boost::json::value& record) {
  return persist_text(path, to_sorted_json(record));
}

}  // namespace zendrik::agent_jobs
