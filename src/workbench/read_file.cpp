#include "workbench/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "platform/os_error.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "workbench/beneath.h"
#include "workbench/paths.h"

namespace zendrik::workbench {

namespace json = boost::json;

namespace {

constexpr std::uint64_t kDefaultStartLine = 1;

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The first `chars` characters of well-formed text.
std::string_view first_chars(std::string_view text, std::size_t chars) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == 0) return text.substr(0, i);
      --chars;
    }
  }
  return text;
}

json::value optional_number(std::optional<std::uint64_t> number) {
  return number ? json::value(*number) : json::value(nullptr);
}

// The content of a whole read: the first kWholeContentCap bytes, a
// character cut at that boundary becoming U+FFFD. Text known to be valid
// needs no second decoding pass, and goes into the answer in one copy.
json::string whole_content(std::string_view read, bool valid) {
  if (!valid) return json::string(platform::lossy_utf8(read.substr(0, kWholeContentCap)));
  const std::string_view kept = platform::cut_utf8(read, kWholeContentCap);
  json::string content(kept);
  if (kept.size() < std::min(read.size(), kWholeContentCap))
    content.append(platform::kReplacementCharacterUtf8);
  return content;
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> read_up_to(int fd, std::size_t limit) {
  std::string bytes;
  int error = 0;
  bytes.resize_and_overwrite(limit, [&](char* data, std::size_t room) {
    std::size_t used = 0;
    while (used < room) {
      const ssize_t n = ::read(fd, data + used, room - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    return used;
  });
  if (error != 0) return std::unexpected(platform::os_error_text(error));
  return bytes;
}

[[nodiscard]] std::expected<platform::UniqueFd, std::string> open_for_reading(
    const std::filesystem::path& project, std::string_view relative) {
  // Opened without blocking and without becoming a controlling terminal, so
  // that a FIFO or a device is judged by its descriptor and never waits.
  auto file = open_inside(project, relative, O_RDONLY | O_NONBLOCK);
  if (file) return file;
  // A socket cannot be opened for reading at all, and a folder, FIFO or
  // device may refuse the reader by its permissions: none of them is a
  // file, whatever the open said. Their type is read without opening them
  // for reading.
  if (file.error() == platform::os_error_text(ENXIO) ||
      file.error() == platform::os_error_text(EACCES)) {
    auto seen = open_inside(project, relative, O_PATH);
    struct stat info {};
    if (seen && ::fstat(seen->get(), &info) == 0 && !S_ISREG(info.st_mode))
      return std::unexpected(std::string(kNotAFile));
  }
  return file;
}

[[nodiscard]] std::expected<BoundedRead, std::string> read_bounded(int fd, TakeDigest digest) {
  BoundedRead out;
  if (::fstat(fd, &out.info) != 0) return std::unexpected(platform::os_error_text(errno));
  if (!S_ISREG(out.info.st_mode)) return std::unexpected(std::string(kNotAFile));
  const auto size = static_cast<std::uint64_t>(out.info.st_size);
  // One byte past the size tells a file that grew since; the cap bounds the
  // read whatever the size says.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, kReadCap));
  auto bytes = read_up_to(fd, want);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  out.bytes = std::move(*bytes);
  // A file that holds more than its size said (one being appended to, or
  // one whose size reads 0) is read on, up to the cap.
  if (out.bytes.size() == want && want < kReadCap) {
    auto more = read_up_to(fd, kReadCap - want);
    if (!more) return std::unexpected(std::move(more.error()));
    out.bytes += *more;
  }
  if (digest == TakeDigest::yes && out.bytes.size() == size)
    out.sha256 = platform::sha256_hex(out.bytes);
  return out;
}

[[nodiscard]] std::expected<BoundedDigest, std::string> digest_bounded(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(platform::os_error_text(errno));
  // A folder answers what reading it answers; a FIFO or device is never read.
  if (S_ISDIR(info.st_mode)) return std::unexpected(platform::os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotAFile));
  constexpr std::size_t kBuffer = 64 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
  platform::Sha256Stream sha256;
  BoundedDigest out;
  while (out.read < kReadCap) {
    const std::size_t want = std::min<std::uint64_t>(kBuffer, kReadCap - out.read);
    const ssize_t n = ::read(fd, buffer.get(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    if (n == 0) break;
    sha256.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    out.read += static_cast<std::uint64_t>(n);
  }
  out.sha256 = sha256.hex();
  return out;
}

std::uint64_t count_lines(std::string_view text) {
  const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

json::object slice_lines(std::string_view text, std::uint64_t start_line,
                         std::uint64_t line_count) {
  const std::uint64_t total = count_lines(text);
  const std::uint64_t limit = line_count == 0 ? 1 : std::min(line_count, kMaxLineCount);
  json::string content;
  std::uint64_t taken = 0;
  if (start_line >= 1 && start_line <= total) {
    // Skip to the first line asked for.
    std::size_t at = 0;
    for (std::uint64_t line = 1; line < start_line; ++line) at = text.find('\n', at) + 1;
    std::size_t used = 0;
    std::string numbered;  // one line at a time, its room reused
    while (taken < limit && at < text.size()) {
      const std::size_t feed = text.find('\n', at);
      const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
      std::string_view line = text.substr(at, end - at);
      if (line.ends_with('\r')) line.remove_suffix(1);
      numbered.clear();
      fmt::format_to(std::back_inserter(numbered), "{:>6}\t{}", start_line + taken, line);
      const std::size_t chars = count_chars(numbered);
      if (taken > 0 && used + chars + 1 > kSliceBudget) break;
      if (chars > kSliceBudget) {
        numbered.resize(first_chars(numbered, kSliceBudget).size());
        numbered += kLineCutMark;
      }
      if (taken > 0) content.push_back('\n');
      content.append(numbered);
      used += std::min(chars, kSliceBudget) + 1;
      ++taken;
      at = end + 1;
    }
  }
  json::object out;
  out["content"] = std::move(content);
  out["end_line"] = taken > 0 ? json::value(start_line + taken - 1) : json::value(nullptr);
  out["next_line"] =
      start_line + taken <= total ? json::value(start_line + taken) : json::value(nullptr);
  out["start_line"] = start_line;
  out["total_lines"] = total;
  return out;
}

[[nodiscard]] std::expected<json::object, std::string> project_read_file(
    std::string_view path, std::string_view relative, std::optional<std::uint64_t> start_line,
    std::optional<std::uint64_t> line_count) {
  if (start_line == 0u) return std::unexpected(std::string(kStartLineZero));
  if (line_count == 0u) return std::unexpected(std::string(kLineCountZero));
  auto project = project_dir(path);
  if (!project) return std::unexpected(std::move(project.error()));
  auto file = open_for_reading(*project, relative);
  if (!file) return std::unexpected(std::move(file.error()));
  auto bounded = read_bounded(file->get());
  if (!bounded) return std::unexpected(std::move(bounded.error()));
  const struct stat& info = bounded->info;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string_view read = bounded->bytes;
  const std::optional<std::string>& digest = bounded->sha256;
  const bool whole_file = digest.has_value();
  const std::string_view sniff = read.substr(0, kBinarySniff);
  const bool valid = whole_file && platform::is_valid_utf8(read);
  const bool binary =
      std::memchr(sniff.data(), '\0', sniff.size()) != nullptr || (whole_file && !valid);
  const json::value modified = optional_number(modified_ms(info));

  json::object out;
  if (binary) {
    out["binary"] = true;
    out["content"] = "";
    out["modified"] = modified;
    out["size"] = size;
    out["truncated"] = false;
    return out;
  }
  const json::value sha256 = digest ? json::value(*digest) : json::value(nullptr);
  if (!start_line && !line_count) {
    out["binary"] = false;
    out["content"] = whole_content(read, valid);
    out["modified"] = modified;
    out["sha256"] = sha256;
    out["size"] = size;
    out["total_lines"] = count_lines(read);
    out["truncated"] = size > kWholeContentCap;
    return out;
  }
  const std::string decoded = valid ? std::string() : platform::lossy_utf8(read);
  json::object slice =
      slice_lines(valid ? read : std::string_view(decoded), start_line.value_or(kDefaultStartLine),
                  line_count.value_or(kMaxLineCount));
  out["binary"] = false;
  out["content"] = std::move(slice["content"]);
  out["end_line"] = std::move(slice["end_line"]);
  out["modified"] = modified;
  out["next_line"] = std::move(slice["next_line"]);
  out["ranged"] = true;
  out["sha256"] = sha256;
  out["size"] = size;
  out["start_line"] = std::move(slice["start_line"]);
  out["total_lines"] = std::move(slice["total_lines"]);
  out["truncated"] = !digest;
  return out;
}

}  // namespace zendrik::workbench
