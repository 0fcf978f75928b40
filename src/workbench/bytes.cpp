#include "workbench/bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "workbench/beneath.h"
#include "workbench/paths.h"
#include "workbench/read_file.h"

namespace zendrik::workbench {

namespace json = boost::json;

namespace {

[[nodiscard]] std::expected<void, std::string> write_in_place(int folder_fd,
                                                              const std::string& name,
                                                              std::string_view bytes) {
  const platform::UniqueFd fd(
      ::openat(folder_fd, name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return std::unexpected(std::string(kLinkRefused));
    return std::unexpected(platform::os_error_text(errno));
  }
  if (!platform::write_fully(fd.get(), bytes))
    return std::unexpected(platform::os_error_text(errno));
  return {};
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> replace_whole(int folder_fd, const std::string& name,
                                                             std::string_view bytes) {
  struct stat info {};
  if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return std::unexpected(platform::os_error_text(errno));
    return platform::write_file_atomic(folder_fd, name, bytes, 0666);
  }
  if (S_ISLNK(info.st_mode)) return std::unexpected(std::string(kLinkRefused));
  // A folder, FIFO or device is not replaced: writing to it answers the
  // system's own refusal. Other names of a hard-linked file must see the
  // change, which a rename would hide from them.
  if (!S_ISREG(info.st_mode) || info.st_nlink > 1) return write_in_place(folder_fd, name, bytes);
  auto replaced = platform::write_file_atomic(folder_fd, name, bytes, info.st_mode & 07777,
                                              platform::AtomicMode::exact);
  // A folder that refuses new entries still lets a writable file change.
  if (!replaced && (replaced.error() == platform::os_error_text(EACCES) ||
                    replaced.error() == platform::os_error_text(EPERM)))
    return write_in_place(folder_fd, name, bytes);
  return replaced;
}

[[nodiscard]] std::expected<json::object, std::string> project_read_bytes(
    std::string_view path, std::string_view relative) {
  auto project = project_dir(path);
  if (!project) return std::unexpected(std::move(project.error()));
  auto file = open_for_reading(*project, relative);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return std::unexpected(platform::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotAFile));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kBytesCap) return std::unexpected(std::string(kBytesTooLargeToRead));

  // One byte past the size tells a file that grew since its size was read;
  // it is then read on, but never past one byte over the cap.
  auto bytes = read_up_to(file->get(), static_cast<std::size_t>(size + 1));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() > size) {
    auto more = read_up_to(file->get(), static_cast<std::size_t>(kBytesCap - size));
    if (!more) return std::unexpected(std::move(more.error()));
    *bytes += *more;
    if (bytes->size() > kBytesCap) return std::unexpected(std::string(kBytesTooLargeToRead));
  }

  json::string text;
  text.resize(platform::base64_encoded_size(bytes->size(), platform::Base64Padding::required));
  platform::encode_base64_to(text.data(), *bytes, platform::Base64Alphabet::standard,
                             platform::Base64Padding::required);
  json::object out;
  out["base64"] = std::move(text);
  const auto modified = modified_ms(info);
  out["modified"] = modified ? json::value(*modified) : json::value(nullptr);
  out["size"] = size;
  return out;
}

[[nodiscard]] std::expected<json::object, std::string> project_write_bytes(
    std::string_view path, std::string_view relative, std::string_view base64) {
  const auto bytes = platform::decode_base64(base64);
  if (!bytes) return std::unexpected(std::string(kCorruptFileData));
  if (bytes->size() > kBytesCap) return std::unexpected(std::string(kFileTooLarge));
  auto project = project_dir(path);
  if (!project) return std::unexpected(std::move(project.error()));
  auto entry = prepare_new(*project, relative);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (auto written = replace_whole(entry->folder.get(), entry->name, *bytes); !written)
    return std::unexpected(std::move(written.error()));
  json::object out;
  out["bytes"] = bytes->size();
  out["full"] = platform::lossy_utf8(entry->full.native());
  out["path"] = relative;
  return out;
}

}  // namespace zendrik::workbench
