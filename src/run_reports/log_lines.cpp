#include "run_reports/log_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zendrik::run_reports {

namespace json = boost::json;

std::string read_tail(const std::filesystem::path& file) {
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return {};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return {};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t start = size > kTailBytes ? size - kTailBytes : 0;
  std::string bytes(static_cast<std::size_t>(std::min(size, kTailBytes)), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
    if (n < 0) return {};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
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

std::string select_lines(std::string_view text, const Selection& selection) {
  std::vector<std::string_view> taken;
  std::size_t bytes = 0;
  std::size_t end = text.size();
  while (true) {
    const std::size_t feed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t begin = feed == std::string_view::npos ? 0 : feed + 1;
    std::string_view line = text.substr(begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (taken.size() >= selection.line_limit) break;
    // The run id must appear in the line's text before the line is parsed:
    // writers never escape run ids, and most lines belong to other runs.
    if (!line.empty() && line.size() <= kMaxLineBytes &&
        line.find(selection.run_id) != std::string_view::npos) {
      auto parsed = parse_json(line);
      if (parsed && parsed->is_object() && matches(parsed->get_object(), selection)) {
        if (bytes + line.size() + 1 > selection.byte_budget) break;
        taken.push_back(line);
        bytes += line.size() + 1;
      }
    }
    if (feed == std::string_view::npos) break;
    end = feed;
  }
  std::string out;
  out.reserve(bytes);
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    if (it != taken.rbegin()) out += '\n';
    out += *it;
  }
  return out;
}

}  // namespace zendrik::run_reports
