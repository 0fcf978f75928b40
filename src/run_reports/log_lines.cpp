#include "run_reports/log_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zendrik::run_reports {

namespace json = boost::json;

namespace {

// The log opened for reading with its size, when it is a regular file of
// ours reached without a link.
struct OpenLog {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
};

std::optional<OpenLog> open_log(const std::filesystem::path& file) {
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return std::nullopt;
  return OpenLog{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

std::uint64_t tail_start(std::uint64_t size) {
  return size > kTailBytes ? size - kTailBytes : 0;
}

// Reads exactly bytes [at, at + out.size()) of the file; false on a failed
// or short read.
bool read_at(int fd, std::uint64_t at, char* out, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string read_tail(const std::filesystem::path& file) {
  std::optional<OpenLog> log = open_log(file);
  if (!log) return {};
  const std::uint64_t start = tail_start(log->size);
  std::string bytes(static_cast<std::size_t>(log->size - start), '\0');
  if (!read_at(log->fd.get(), start, bytes.data(), bytes.size())) return {};
  std::string text = platform::lossy_utf8(bytes);
  if (start == 0) return text;
  const std::size_t first_end = text.find('\n');
  if (first_end == std::string::npos) return {};
  return text.substr(first_end + 1);
}

Selection step_lines(std::string_view run_id) {
  Selection selection;
  selection.run_id = run_id;
  selection.line_limit = 30;
  selection.byte_budget = 40960;
  return selection;
}

Selection relay_lines(std::string_view run_id, std::optional<std::uint64_t> since_ms,
                      std::optional<std::uint64_t> until_ms) {
  return Selection{.run_id = run_id,
                   .line_limit = 50,
                   .byte_budget = 24576,
                   .relay = true,
                   .since_ms = since_ms,
                   .until_ms = until_ms};
}

namespace {

bool is_run(const json::value* v, std::string_view run_id) {
  return v && v->is_string() && v->get_string() == run_id;
}

bool matches(const json::object& line, const Selection& s) {
  if (!s.relay) return is_run(line.if_contains("runId"), s.run_id);
  const json::value* id = line.if_contains("runId");
  if (!is_run(id ? id : line.if_contains("run_id"), s.run_id)) return false;
  const json::value* time = line.if_contains("time_ms");
  std::uint64_t ms = 0;
  if (time && time->is_uint64()) {
    ms = time->get_uint64();
  } else if (time && time->is_int64() && time->get_int64() >= 0) {
    ms = static_cast<std::uint64_t>(time->get_int64());
  } else {
    return false;
  }
  return (!s.since_ms || ms >= *s.since_ms) && (!s.until_ms || ms <= *s.until_ms);
}

}  // namespace

namespace {

// One walk over a log's lines, newest first, under a selection's limits.
class Walk {
 public:
  explicit Walk(const Selection& selection) : s_(selection) {}

  // Offers the next older line (decoded text, its line feed removed); false
  // once the walk has ended.
  bool offer(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (taken_.size() >= s_.line_limit) return false;
    if (line.empty() || line.size() > kMaxLineBytes) return true;
    // The run id must appear in the line's text before the line is parsed:
    // writers never escape run ids, and most lines belong to other runs.
    if (line.find(s_.run_id) == std::string_view::npos) return true;
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object() || !matches(parsed->get_object(), s_)) return true;
    if (bytes_ + line.size() + 1 > s_.byte_budget) return false;
    taken_.emplace_back(line);
    bytes_ += line.size() + 1;
    return true;
  }

  // The same for a line's raw bytes: decoded only when it may belong to the run.
  bool offer_raw(std::string_view raw) {
    if (taken_.size() >= s_.line_limit) return false;
    if (raw.find(s_.run_id) == std::string_view::npos) return true;
    if (platform::is_valid_utf8(raw)) return offer(raw);
    return offer(platform::lossy_utf8(raw));
  }

  // The taken lines, oldest first, joined with line feeds.
  std::string joined() const {
    std::string out;
    out.reserve(bytes_);
    for (auto it = taken_.rbegin(); it != taken_.rend(); ++it) {
      if (it != taken_.rbegin()) out += '\n';
      out += *it;
    }
    return out;
  }

 private:
  const Selection& s_;
  std::vector<std::string> taken_;
  std::size_t bytes_ = 0;
};

// Bytes read at a time when walking a log file backwards.
constexpr std::size_t kChunkBytes = 65536;

}  // namespace

std::string select_lines(std::string_view text, const Selection& selection) {
  Walk walk(selection);
  std::size_t end = text.size();
  while (true) {
    const std::size_t feed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t begin = feed == std::string_view::npos ? 0 : feed + 1;
    if (!walk.offer(text.substr(begin, end - begin))) break;
    if (feed == std::string_view::npos) break;
    end = feed;
  }
  return walk.joined();
}

std::string select_from_log(const std::filesystem::path& file, const Selection& selection) {
  std::optional<OpenLog> log = open_log(file);
  if (!log) return {};
  const std::uint64_t start = tail_start(log->size);
  Walk walk(selection);
  std::vector<char> chunk(kChunkBytes);
  // The newest bytes of the line that reaches left past the chunks read so
  // far; a line longer than any taken line is not kept whole.
  std::string carry;
  bool carry_too_long = false;
  std::uint64_t at = log->size;
  bool going = true;
  while (going && at > start) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, at - start));
    at -= count;
    if (!read_at(log->fd.get(), at, chunk.data(), count)) return {};
    std::string_view bytes(chunk.data(), count);
    std::size_t end = bytes.size();
    while (going) {
      const std::size_t feed = end == 0 ? std::string_view::npos : bytes.rfind('\n', end - 1);
      if (feed == std::string_view::npos) break;
      const std::string_view piece = bytes.substr(feed + 1, end - feed - 1);
      // The newest piece of a chunk ends the line carried from the chunk after it.
      if (carry_too_long) {
        carry_too_long = false;
      } else if (carry.empty()) {
        going = walk.offer_raw(piece);
      } else {
        going = walk.offer_raw(std::string(piece) + carry);
      }
      carry.clear();
      end = feed;
    }
    if (!going) break;
    // The chunk's bytes before its first line feed continue the line to the left.
    if (!carry_too_long) {
      if (carry.size() + end > kMaxLineBytes + 1) {  // + 1: a carriage return
        carry_too_long = true;
        carry.clear();
      } else {
        carry.insert(0, bytes.substr(0, end));
      }
    }
  }
  // The tail's first line counts only when the tail is the whole file.
  if (going && start == 0 && !carry_too_long) (void)walk.offer_raw(carry);
  return walk.joined();
}

}  // namespace zendrik::run_reports
