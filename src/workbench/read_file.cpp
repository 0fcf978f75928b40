#include "workbench/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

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

// Characters of well-formed text: the bytes that are no continuation byte
// (10xxxxxx), taken eight at a time.
std::size_t count_chars(std::string_view text) {
  constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
  std::size_t continuations = 0;
  std::size_t at = 0;
  for (std::uint64_t word; at + sizeof word <= text.size(); at += sizeof word) {
    std::memcpy(&word, text.data() + at, sizeof word);
    // A 1 in each byte whose top two bits are 10; the multiplication adds
    // the eight bytes up into the top one.
    const std::uint64_t ones = ((word & ~(word << 1)) >> 7) & kLowBits;
    continuations += static_cast<std::size_t>((ones * kLowBits) >> 56);
  }
  for (; at < text.size(); ++at)
    continuations += (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  return text.size() - continuations;
}

// Line feeds in the text. Sixteen one-byte tallies, emptied before they can
// overflow, let the compiler compare and add whole vectors of bytes; a
// plain count widens every byte to 64 bits.
std::uint64_t count_feeds(std::string_view text) {
  constexpr std::size_t kLanes = 16;
  constexpr std::size_t kBlock = 255 * kLanes;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::uint64_t feeds = 0;
  std::size_t at = 0;
  for (; at + kLanes <= text.size();) {
    const std::size_t end = at + std::min(kBlock, (text.size() - at) / kLanes * kLanes);
    std::uint8_t tallies[kLanes] = {};
    for (; at < end; at += kLanes)
      for (std::size_t lane = 0; lane < kLanes; ++lane) tallies[lane] += bytes[at + lane] == '\n';
    for (const std::uint8_t tally : tallies) feeds += tally;
  }
  for (; at < text.size(); ++at) feeds += bytes[at] == '\n';
  return feeds;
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

// The longest number field: 20 digits and the tab.
constexpr std::size_t kLongestField = 21;

// Writes "{:>6}\t" of the line number at `out`: right-aligned in six places,
// longer numbers taking more. Gives the end of what it wrote.
char* write_field(char* out, std::uint64_t number) {
  char digits[20];
  const char* end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  for (std::size_t pad = length; pad < 6; ++pad) *out++ = ' ';
  std::memcpy(out, digits, length);
  out += length;
  *out++ = '\t';
  return out;
}

// The characters write_field writes.
std::size_t field_size(std::uint64_t number) {
  std::size_t digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return std::max<std::size_t>(digits, 6) + 1;
}

struct Slice {
  json::string content;
  std::uint64_t start_line;
  std::uint64_t taken;
  std::uint64_t total;

  json::value end_line() const {
    return taken > 0 ? json::value(start_line + taken - 1) : json::value(nullptr);
  }
  json::value next_line() const {
    return start_line + taken <= total ? json::value(start_line + taken) : json::value(nullptr);
  }
};

// Lines start_line.. of the text as slice_lines describes them, in one walk
// through the text: to the first line asked for, along the lines taken,
// then the feeds of the rest counted for the total.
Slice take_lines(std::string_view text, std::uint64_t start_line, std::uint64_t line_count) {
  const std::uint64_t limit = line_count == 0 ? 1 : std::min(line_count, kMaxLineCount);
  const auto feed_after = [&](std::size_t at) {
    const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
    return feed == nullptr ? std::string_view::npos
                           : static_cast<std::size_t>(static_cast<const char*>(feed) - text.data());
  };
  std::uint64_t feeds = 0;  // line feeds before `at`
  std::size_t at = 0;
  while (feeds + 1 < start_line && at < text.size()) {
    const std::size_t feed = feed_after(at);
    if (feed == std::string_view::npos) {
      at = text.size();
      break;
    }
    ++feeds;
    at = feed + 1;
  }
  json::string content;
  std::uint64_t taken = 0;
  if (start_line >= 1 && feeds + 1 == start_line && at < text.size()) {
    // Room for the lines the budget lets through, numbers included.
    const std::uint64_t most_lines = std::min<std::uint64_t>(limit, text.size() - at);
    content.reserve(std::min<std::size_t>(text.size() - at, 4 * kSliceBudget) + 8 * most_lines +
                    kLineCutMark.size());
    std::size_t used = 0;
    while (taken < limit && at < text.size()) {
      const std::size_t feed = feed_after(at);
      const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
      std::string_view line = text.substr(at, end - at);
      if (line.ends_with('\r')) line.remove_suffix(1);
      const std::uint64_t number = start_line + taken;
      const std::size_t field = field_size(number);
      const std::size_t chars = field + count_chars(line);
      if (taken > 0 && used + chars + 1 > kSliceBudget) break;
      const bool too_long = chars > kSliceBudget;
      // The field is ASCII and far shorter than the budget.
      if (too_long) line = first_chars(line, kSliceBudget - field);
      // Written in place: a feed, the field, the line, the mark of a cut.
      const std::size_t room = 1 + kLongestField + line.size() + kLineCutMark.size();
      if (content.capacity() - content.size() < room)
        content.reserve(std::max(content.size() + room, 2 * content.capacity()));
      char* const start = content.data() + content.size();
      char* out = start;
      if (taken > 0) *out++ = '\n';
      out = write_field(out, number);
      std::memcpy(out, line.data(), line.size());
      out += line.size();
      if (too_long) {
        std::memcpy(out, kLineCutMark.data(), kLineCutMark.size());
        out += kLineCutMark.size();
      }
      content.grow(static_cast<std::size_t>(out - start));
      used += std::min(chars, kSliceBudget) + 1;
      ++taken;
      if (feed == std::string_view::npos) {
        at = text.size();
      } else {
        ++feeds;
        at = feed + 1;
      }
    }
  }
  const auto rest = text.substr(std::min(at, text.size()));
  const std::uint64_t total =
      feeds + count_feeds(rest) + (!text.empty() && text.back() != '\n' ? 1 : 0);
  return {std::move(content), start_line, taken, total};
}

json::value optional_number(std::optional<std::uint64_t> number) {
  return number ? json::value(*number) : json::value(nullptr);
}

// Reads up to `room` bytes into `data`, fewer at the end of the file.
[[nodiscard]] std::expected<std::size_t, std::string> read_into(int fd, char* data,
                                                                std::size_t room) {
  std::size_t used = 0;
  while (used < room) {
    const ssize_t n = ::read(fd, data + used, room - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

// Up to `limit` more bytes from the descriptor at the end of `bytes`, in
// room taken once and never filled in twice.
[[nodiscard]] std::expected<void, std::string> append_up_to(int fd, std::size_t limit,
                                                            std::string& bytes) {
  std::string error;
  const std::size_t before = bytes.size();
  bytes.resize_and_overwrite(before + limit, [&](char* data, std::size_t) {
    auto used = read_into(fd, data + before, limit);
    if (!used) error = std::move(used.error());
    return before + used.value_or(0);
  });
  if (!error.empty()) return std::unexpected(std::move(error));
  return {};
}

[[nodiscard]] std::expected<void, std::string> append_up_to(int fd, std::size_t limit,
                                                            json::string& bytes) {
  bytes.reserve(bytes.size() + limit);
  auto used = read_into(fd, bytes.data() + bytes.size(), limit);
  if (!used) return std::unexpected(std::move(used.error()));
  bytes.grow(*used);
  return {};
}

// At most kReadCap bytes of a regular file of `size` bytes, appended to
// `bytes`: its size and one byte more (which tells a file that grew since)
// in one read into room sized once, and the rest up to the cap only when
// the file holds more than its size said (one being appended to, or one
// whose size reads 0).
template <class Bytes>
[[nodiscard]] std::expected<void, std::string> read_capped(int fd, std::uint64_t size,
                                                           Bytes& bytes) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, kReadCap));
  if (auto read = append_up_to(fd, want, bytes); !read) return read;
  if (bytes.size() == want && want < kReadCap) return append_up_to(fd, kReadCap - want, bytes);
  return {};
}

// The metadata of a regular file and at most kReadCap of its bytes;
// anything else is kNotAFile and is never read.
template <class Bytes>
[[nodiscard]] std::expected<void, std::string> read_regular(int fd, struct stat& info,
                                                            Bytes& bytes) {
  if (::fstat(fd, &info) != 0) return std::unexpected(platform::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotAFile));
  return read_capped(fd, static_cast<std::uint64_t>(info.st_size), bytes);
}

// The content of a whole read, made from the bytes read in place: the first
// kWholeContentCap bytes, a character cut at that boundary becoming U+FFFD.
// Text known to be valid needs no second decoding pass.
void keep_whole_content(json::string& bytes, bool valid) {
  const std::string_view read(bytes.data(), bytes.size());
  if (!valid) {
    bytes = platform::lossy_utf8(read.substr(0, kWholeContentCap));
    return;
  }
  const std::size_t kept = platform::cut_utf8(read, kWholeContentCap).size();
  const bool cut = kept < std::min(read.size(), kWholeContentCap);
  bytes.resize(kept);
  if (cut) bytes.append(platform::kReplacementCharacterUtf8);
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> read_up_to(int fd, std::size_t limit) {
  std::string bytes;
  if (auto read = append_up_to(fd, limit, bytes); !read) return std::unexpected(read.error());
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
  if (auto read = read_regular(fd, out.info, out.bytes); !read)
    return std::unexpected(std::move(read.error()));
  const auto size = static_cast<std::uint64_t>(out.info.st_size);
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
  return count_feeds(text) + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

json::object slice_lines(std::string_view text, std::uint64_t start_line,
                         std::uint64_t line_count) {
  Slice slice = take_lines(text, start_line, line_count);
  json::object out(5);
  out["content"] = std::move(slice.content);
  out["end_line"] = slice.end_line();
  out["next_line"] = slice.next_line();
  out["start_line"] = start_line;
  out["total_lines"] = slice.total;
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
  // The bytes are read into the string that becomes the whole read's
  // content, so that a text file goes into the answer without a copy.
  struct stat info {};
  json::string bytes;
  if (auto done = read_regular(file->get(), info, bytes); !done)
    return std::unexpected(std::move(done.error()));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string_view read(bytes.data(), bytes.size());
  const bool whole_file = read.size() == size;
  const std::optional<std::string> digest =
      whole_file ? std::optional(platform::sha256_hex(read)) : std::nullopt;
  const std::string_view sniff = read.substr(0, kBinarySniff);
  const bool valid = whole_file && platform::is_valid_utf8(read);
  const bool binary =
      std::memchr(sniff.data(), '\0', sniff.size()) != nullptr || (whole_file && !valid);
  const json::value modified = optional_number(modified_ms(info));

  // Room for the most members an answer has (a ranged read's eleven), taken
  // once rather than grown and rehashed member by member.
  json::object out(11);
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
    const std::uint64_t total_lines = count_lines(read);
    keep_whole_content(bytes, valid);
    out["binary"] = false;
    out["content"] = std::move(bytes);
    out["modified"] = modified;
    out["sha256"] = sha256;
    out["size"] = size;
    out["total_lines"] = total_lines;
    out["truncated"] = size > kWholeContentCap;
    return out;
  }
  const std::string decoded = valid ? std::string() : platform::lossy_utf8(read);
  Slice slice =
      take_lines(valid ? read : std::string_view(decoded), start_line.value_or(kDefaultStartLine),
                 line_count.value_or(kMaxLineCount));
  out["binary"] = false;
  out["content"] = std::move(slice.content);
  out["end_line"] = slice.end_line();
  out["modified"] = modified;
  out["next_line"] = slice.next_line();
  out["ranged"] = true;
  out["sha256"] = sha256;
  out["size"] = size;
  out["start_line"] = slice.start_line;
  out["total_lines"] = slice.total;
  out["truncated"] = !digest;
  return out;
}

}  // namespace zendrik::workbench
