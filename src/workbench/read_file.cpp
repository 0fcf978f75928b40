#include "workbench/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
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

// A line's number field, "{:>6}\t": right-aligned in six places, longer
// numbers taking more. Kept as text and counted up line by line, as a slice
// numbers up to 2,000 lines in a row.
class NumberField {
 public:
  explicit NumberField(std::uint64_t number) {
    std::memset(text_, ' ', sizeof text_);
    text_[kTab] = '\t';
    char digits[kDigits];
    const char* end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    first_digit_ = kTab - static_cast<std::size_t>(end - digits);
    std::memcpy(text_ + first_digit_, digits, kTab - first_digit_);
  }

  std::size_t size() const { return kTab + 1 - start(); }

  // Writes the field at `out`, which has room for kSpare bytes more than
  // the field; gives the end of the field.
  char* write(char* out) const {
    const std::size_t from = start();
    if (from == kTab - 6) {
      // The usual field of seven bytes, stored as one word.
      std::memcpy(out, text_ + from, 8);
      return out + 7;
    }
    std::memcpy(out, text_ + from, kTab + 1 - from);
    return out + (kTab + 1 - from);
  }

  void next() {
    std::size_t at = kTab - 1;
    while (text_[at] == '9') text_[at--] = '0';
    if (text_[at] == ' ') {
      text_[at] = '1';
      first_digit_ = at;
    } else {
      ++text_[at];
    }
  }

  // The longest field: 20 digits and the tab.
  static constexpr std::size_t kLongest = 21;
  static constexpr std::size_t kSpare = 1;

 private:
  static constexpr std::size_t kDigits = 20;
  static constexpr std::size_t kTab = kDigits;

  std::size_t start() const { return std::min(first_digit_, kTab - 6); }

  // No carry ever runs past 20 digits: a number is counted up only after
  // its line was taken, and a text of at most kReadCap bytes has no more
  // lines than that. The bytes past the tab let write() store a whole word.
  char text_[kTab + 1 + 8]{};
  std::size_t first_digit_ = kTab;
};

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

// The line feeds and the continuation bytes (10xxxxxx) among 64 bytes, one
// bit per byte, lowest bit first.
struct BlockMarks {
  std::uint64_t feeds = 0;
  std::uint64_t continuations = 0;
};

constexpr std::size_t kMarkBlock = 64;

BlockMarks marks_of_block(const unsigned char* bytes) {
  BlockMarks marks;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  // As signed bytes the continuation bytes 0x80..0xBF are -128..-65, the
  // only ones below 0xC0's -64.
  const __m128i lead_floor = _mm_set1_epi8(static_cast<char>(0xC0));
  for (std::size_t part = 0; part < kMarkBlock / 16; ++part) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    const auto bits = [](__m128i mask) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(mask)));
    };
    marks.feeds |= bits(_mm_cmpeq_epi8(x, feed)) << (16 * part);
    marks.continuations |= bits(_mm_cmplt_epi8(x, lead_floor)) << (16 * part);
  }
#else
  for (std::size_t i = 0; i < kMarkBlock; ++i) {
    marks.feeds |= static_cast<std::uint64_t>(bytes[i] == '\n') << i;
    marks.continuations |= static_cast<std::uint64_t>(platform::is_utf8_continuation(bytes[i]))
                           << i;
  }
#endif
  return marks;
}

// Set bits of a word; without a POPCNT instruction in the build's target,
// std::popcount becomes a library call, which costs more than these steps.
unsigned count_bits(std::uint64_t x) {
#if defined(__POPCNT__)
  return static_cast<unsigned>(std::popcount(x));
#else
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
#endif
}

BlockMarks marks_of_tail(const unsigned char* bytes, std::size_t size) {
  BlockMarks marks;
  for (std::size_t i = 0; i < size; ++i) {
    marks.feeds |= static_cast<std::uint64_t>(bytes[i] == '\n') << i;
    marks.continuations |= static_cast<std::uint64_t>(platform::is_utf8_continuation(bytes[i]))
                           << i;
  }
  return marks;
}

// Numbered lines written into a slice's content while its budget lasts.
class LineWriter {
 public:
  LineWriter(json::string& content, std::string_view text, std::uint64_t start_line,
             std::uint64_t limit)
      : content_(content),
        text_end_(text.data() + text.size()),
        field_(start_line),
        limit_(limit) {}

  std::uint64_t taken() const { return taken_; }
  bool full() const { return taken_ >= limit_; }

  // Writes the line of `chars` characters (a CR before its feed included)
  // unless the budget is spent; false when it is not taken.
  bool take(std::string_view line, std::size_t chars) {
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
      --chars;
    }
    const std::size_t field = field_.size();
    chars += field;
    if (taken_ > 0 && used_ + chars + 1 > kSliceBudget) return false;
    const bool too_long = chars > kSliceBudget;
    // The field is ASCII and far shorter than the budget.
    if (too_long) line = platform::first_chars(line, kSliceBudget - field);
    // Written in place: a feed, the field, the line, the mark of a cut.
    const std::size_t room =
        1 + NumberField::kLongest + kSpareRoom + line.size() + kLineCutMark.size();
    if (content_.capacity() - content_.size() < room)
      content_.reserve(std::max(content_.size() + room, 2 * content_.capacity()));
    char* const start = content_.data() + content_.size();
    char* out = start;
    if (taken_ > 0) *out++ = '\n';
    out = field_.write(out);
    out = copy_line(out, line);
    if (too_long) {
      std::memcpy(out, kLineCutMark.data(), kLineCutMark.size());
      out += kLineCutMark.size();
    }
    content_.grow(static_cast<std::size_t>(out - start));
    used_ += std::min(chars, kSliceBudget) + 1;
    ++taken_;
    field_.next();
    return true;
  }

 private:
  // Bytes past what a line needs that the content keeps free: written over
  // by the field's word store and the line's 16-byte copies.
  static constexpr std::size_t kSpareRoom = 16;
  static_assert(NumberField::kSpare <= kSpareRoom);

  // Copies a short line 16 bytes at a time when the text goes on for 16
  // bytes past it, as most lines do: a call to memcpy per line of a few
  // dozen bytes costs more than the copy.
  char* copy_line(char* out, std::string_view line) const {
    constexpr std::size_t kChunk = 16;
    constexpr std::size_t kShortLine = 128;
    if (line.size() <= kShortLine &&
        text_end_ - line.data() >= static_cast<std::ptrdiff_t>(line.size() + kChunk)) {
      for (std::size_t i = 0; i < line.size(); i += kChunk)
        std::memcpy(out + i, line.data() + i, kChunk);
      return out + line.size();
    }
    std::memcpy(out, line.data(), line.size());
    return out + line.size();
  }

  json::string& content_;
  const char* text_end_;
  NumberField field_;
  std::uint64_t limit_;
  std::uint64_t taken_ = 0;
  std::size_t used_ = 0;
};

// Lines start_line.. of the text as slice_lines describes them, in one walk
// through the text: to the first line asked for, along the lines taken,
// then the feeds of the rest counted for the total. Along the lines taken
// the text is scanned 64 bytes at a time for feeds and continuation bytes,
// so that a line's characters come from two running counts rather than a
// pass over each line.
Slice take_lines(std::string_view text, std::uint64_t start_line, std::uint64_t line_count) {
  const std::uint64_t limit = line_count == 0 ? 1 : std::min(line_count, kMaxLineCount);
  std::uint64_t feeds = 0;  // line feeds before `at`
  std::size_t at = 0;
  while (feeds + 1 < start_line && at < text.size()) {
    const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
    if (feed == nullptr) {
      at = text.size();
      break;
    }
    ++feeds;
    at = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
  }
  json::string content;
  LineWriter writer(content, text, start_line, limit);
  if (start_line >= 1 && feeds + 1 == start_line && at < text.size()) {
    // Room for the lines the budget lets through, numbers included.
    const std::uint64_t most_lines = std::min<std::uint64_t>(limit, text.size() - at);
    content.reserve(std::min<std::size_t>(text.size() - at, 4 * kSliceBudget) + 8 * most_lines +
                    kLineCutMark.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t continuations = 0;       // continuation bytes from `at` to the block
    std::size_t line_continuations = 0;  // ... from `at` to the line's start
    std::size_t line = at;
    bool stopped = false;
    for (std::size_t block = at; block < text.size() && !stopped; block += kMarkBlock) {
      const std::size_t size = std::min(kMarkBlock, text.size() - block);
      const BlockMarks marks =
          size == kMarkBlock ? marks_of_block(bytes + block) : marks_of_tail(bytes + block, size);
      for (std::uint64_t left = marks.feeds; left != 0; left &= left - 1) {
        const auto bit = static_cast<unsigned>(std::countr_zero(left));
        const std::size_t feed = block + bit;
        const std::size_t before_feed =
            continuations + count_bits(marks.continuations & ((1ULL << bit) - 1));
        const std::size_t chars = feed - line - (before_feed - line_continuations);
        if (writer.full() || !writer.take(text.substr(line, feed - line), chars)) {
          stopped = true;
          break;
        }
        ++feeds;
        line = feed + 1;
        line_continuations = before_feed;
      }
      continuations += count_bits(marks.continuations);
    }
    // The last line, when no feed ends it.
    if (!stopped && line < text.size() && !writer.full()) {
      const std::size_t chars = text.size() - line - (continuations - line_continuations);
      if (writer.take(text.substr(line), chars)) line = text.size();
    }
    at = line;
  }
  const auto rest = text.substr(std::min(at, text.size()));
  const std::uint64_t total =
      feeds + count_feeds(rest) + (!text.empty() && text.back() != '\n' ? 1 : 0);
  return {std::move(content), start_line, writer.taken(), total};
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

// The thread's buffer for a ranged read's bytes, kept from one read to the
// next while it is at most kKeptScratch. A fresh file-sized block per read,
// freed next to the slice's own, is enough for the allocator to hand the
// top of the heap back to the system, and the next read then faults it in
// again page by page; larger files get blocks of their own from mmap
// whatever is done.
class ScratchBytes {
 public:
  ScratchBytes() : bytes_(kept()) { bytes_.clear(); }
  ~ScratchBytes() {
    if (bytes_.capacity() > kKeptScratch) std::string().swap(bytes_);
  }
  ScratchBytes(const ScratchBytes&) = delete;
  ScratchBytes& operator=(const ScratchBytes&) = delete;

  std::string& bytes() { return bytes_; }

 private:
  static constexpr std::size_t kKeptScratch = 256 * 1024;
  static std::string& kept() {
    thread_local std::string bytes;
    return bytes;
  }
  std::string& bytes_;
};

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
  // A whole read's bytes are read into the string that becomes its content,
  // so that a text file goes into the answer without a copy; a ranged
  // read's into the thread's scratch buffer, as only its slice is kept.
  struct stat info {};
  json::string bytes;
  const bool ranged = start_line || line_count;
  ScratchBytes scratch;
  auto done = ranged ? read_regular(file->get(), info, scratch.bytes())
                     : read_regular(file->get(), info, bytes);
  if (!done) return std::unexpected(std::move(done.error()));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string_view read =
      ranged ? std::string_view(scratch.bytes()) : std::string_view(bytes.data(), bytes.size());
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
  if (!ranged) {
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
