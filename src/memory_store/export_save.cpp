/*
 * Turns a proposed name and base64 text into a new file on disk. Name and data are checked before
 * the disk is touched, so bad input does not even leave a folder behind. The save then tries the
 * cleaned name and numbered names built from it, letting the exclusive open decide whether each
 * one is free. Failures come back as text, made from the decoder's rule or the system error.
 */
#include "memory_store/export_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "platform/base64.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zendrik::memory_store {
namespace {

// Tested on decoded code points, not bytes: values 0x80 to 0x9F also occur as continuation bytes,
// as in "ё" (D1 91), which has to stay whole.
bool is_replaced(char32_t cp) {
  return cp == U'/' || cp == U':' || cp == U'\\' || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

std::string base64_message(const platform::Base64Error& error) {
  using Rule = platform::Base64Error::Rule;
  switch (error.rule) {
    case Rule::invalid_symbol:
      return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(error.byte),
                         error.offset);
    // For this rule the offset field carries the length that the message prints.
    case Rule::invalid_length: return fmt::format("Invalid input length: {}", error.offset);
    case Rule::invalid_last_symbol:
      return fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned>(error.byte),
                         error.offset);
    case Rule::invalid_padding: break;
  }
  return "Invalid padding";
}

// Writes every byte, retrying short writes and interruptions.
bool write_all(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string clean_export_name(std::string_view proposed) {
  std::string replaced;
  replaced.reserve(proposed.size());
  for (std::size_t at = 0; at < proposed.size();) {
    const auto decoded = platform::decode_utf8_at(proposed, at);
    // Ill-formed bytes are copied as they stand; only a well-formed character can be replaced.
    if (decoded.well_formed && is_replaced(decoded.code_point))
      replaced += '_';
    else
      replaced.append(proposed.substr(at, decoded.length));
    at += decoded.length;
  }
  // Trimming comes before the dots go, so dots behind leading spaces are found too: " ../a:b.txt"
  // is " .._a_b.txt" here and ends as "_a_b.txt".
  std::string_view name = platform::trim(replaced);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  return std::string(name);
}

std::string numbered_export_name(std::string_view cleaned, unsigned number) {
  const auto dot = cleaned.rfind('.');
  if (dot == std::string_view::npos) return fmt::format("{} ({})", cleaned, number);
  // Only the last dot splits the name: "a.tar.gz" with 2 gives "a.tar (2).gz".
  return fmt::format("{} ({}){}", cleaned.substr(0, dot), number, cleaned.substr(dot));
}

[[nodiscard]] std::expected<std::string, std::string> save_export(
    const std::filesystem::path& folder, std::string_view file_name, std::string_view data_base64) {
  const std::string name = clean_export_name(file_name);
  if (name.empty()) return std::unexpected("File name is required");
  auto bytes = platform::decode_base64(platform::trim(data_base64));
  if (!bytes) return std::unexpected(base64_message(bytes.error()));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(platform::os_error_text(ec));

  std::filesystem::path candidate = folder / name;
  for (unsigned number = 2;; ++number) {
    platform::UniqueFd fd(
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd) {
      int error = 0;
      bool written = write_all(fd.get(), *bytes, error);
      // A write error may surface only at close, so its result counts as well. The descriptor is
      // released first, or UniqueFd would close it a second time.
      if (written && ::close(fd.release()) != 0) {
        error = errno;
        written = false;
      }
      if (!written) {
        ::unlink(candidate.c_str());
        return std::unexpected(platform::os_error_text(error));
      }
      return platform::lossy_utf8(candidate.native());
    }
    // Anything of that name, a dangling link included, is a clash.
    if (errno != EEXIST) return std::unexpected(platform::os_error_text(errno));
    // Built from the cleaned name, not from the last candidate, so "a (2).txt" is followed by "a
    // (3).txt" and not "a (2) (3).txt".
    candidate = folder / numbered_export_name(name, number);
  }
}

[[nodiscard]] std::expected<std::string, std::string> draw_export_save(std::string file_name,
                                                                       std::string data_base64) {
  return save_export(platform::home_dir() / "Downloads", file_name, data_base64);
}

}  // namespace zendrik::memory_store
