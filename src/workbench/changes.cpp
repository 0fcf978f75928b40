#include "workbench/changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "platform/unique_fd.h"
#include "workbench/beneath.h"
#include "workbench/paths.h"
#include "workbench/read_file.h"

namespace zendrik::workbench {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// An unsigned decimal count: digits with at most one leading "+".
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void add_count(std::optional<std::uint64_t>& sum, std::string_view text) {
  const auto value = parse_count(text);
  if (!sum || !value) {
    sum.reset();
    return;
  }
  *sum += *value;
}

template <typename Visit>
void for_each_piece(std::string_view text, Visit visit) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t nul = text.find('\0', at);
    if (nul == std::string_view::npos) nul = text.size();
    visit(text.substr(at, nul - at));
    at = nul + 1;
  }
}

json::value count_value(const std::optional<std::uint64_t>& count) {
  return count ? json::value(*count) : json::value(nullptr);
}

// The line counts of every changed path: one run against HEAD, or, on a
// branch without commits, the index's and the working tree's runs added
// up. The run against HEAD is tried first: it fails exactly when there is
// no HEAD to compare with, which saves a separate test in the common case.
LineCountMap line_counts(const fs::path& folder, const fs::path& program) {
  LineCountMap counts;
  if (auto out = git_output(
          folder,
          {"diff", "HEAD", "--numstat", "-z", "--no-renames", "--no-textconv", "--no-relative"},
          program)) {
    add_numstat(*out, counts);
    return counts;
  }
  // A failed run with HEAD present leaves the counts unknown.
  if (git_output(folder, {"rev-parse", "--verify", "--quiet", "HEAD"}, program)) return counts;
  if (auto out = git_output(
          folder,
          {"diff", "--cached", "--numstat", "-z", "--no-renames", "--no-textconv", "--no-relative"},
          program))
    add_numstat(*out, counts);
  if (auto out = git_output(
          folder, {"diff", "--numstat", "-z", "--no-renames", "--no-textconv", "--no-relative"},
          program))
    add_numstat(*out, counts);
  return counts;
}

}  // namespace

void add_numstat(std::string_view output, LineCountMap& counts) {
  for_each_piece(output, [&](std::string_view piece) {
    if (piece.empty()) return;
    const std::size_t first = piece.find('\t');
    if (first == std::string_view::npos) return;
    const std::size_t second = piece.find('\t', first + 1);
    if (second == std::string_view::npos) return;
    LineCounts& entry = counts[std::string(piece.substr(second + 1))];
    add_count(entry.additions, piece.substr(0, first));
    add_count(entry.deletions, piece.substr(first + 1, second - first - 1));
  });
}

std::string_view status_letter(char x, char y) {
  if (x == '?' && y == '?') return "?";
  const char pair[2] = {x, y};
  const std::string_view both(pair, 2);
  for (const std::string_view conflict : {"DD", "AU", "UD", "UA", "DU", "AA", "UU"}) {
    if (both == conflict) return "U";
  }
  const char c = x == ' ' ? y : x;
  if (c == 'A') return "A";
  if (c == 'D') return "D";
  if (c == 'R') return "R";
  return "M";
}

UntrackedCount count_untracked(int fd) {
  UntrackedCount result;
  std::string buffer(65'536, '\0');
  std::uint64_t feeds = 0;
  std::uint64_t seen = 0;
  char last = '\n';
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return UntrackedCount{};
    }
    if (got == 0) break;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    if (seen < kBinarySniff) {
      const std::size_t sniff = std::min<std::uint64_t>(piece.size(), kBinarySniff - seen);
      if (piece.substr(0, sniff).find('\0') != std::string_view::npos)
        return UntrackedCount{std::nullopt, true};
    }
    seen += piece.size();
    feeds += static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
    last = piece.back();
  }
  result.additions = feeds + (seen > 0 && last != '\n' ? 1 : 0);
  return result;
}

[[nodiscard]] std::expected<json::object, std::string> project_changes(std::string_view path,
                                                                       const fs::path& program) {
  auto dir = project_dir(path);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // The line counts, the status and the repository test only read; they
  // run side by side and their results meet here. Run in the project
  // folder, they answer for the whole repository with paths relative to
  // its top folder, as they do there: porcelain status paths always are,
  // and the line counts are asked for with --no-relative.
  LineCountMap counts;
  std::thread counting([&] { counts = line_counts(*dir, program); });
  std::string status;
  std::thread listing([&] {
    status = git_output(*dir,
                        {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--no-renames"},
                        program)
                 .value_or("");
  });
  const auto root = repository_root(*dir, program);
  counting.join();
  listing.join();
  if (!root) {
    json::object outside;
    outside["repository"] = false;
    return outside;
  }

  const platform::UniqueFd root_fd(::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  json::array files;
  std::uint64_t total = 0;
  for_each_piece(status, [&](std::string_view record) {
    if (record.size() < 4) return;
    ++total;
    if (files.size() >= kChangesLimit) return;
    const char x = record[0];
    const char y = record[1];
    const std::string file(record.substr(3));
    const std::string_view letter = status_letter(x, y);
    json::value additions = nullptr;
    json::value deletions = nullptr;
    bool binary = false;
    if (letter == "?") {
      // Only regular files are counted, never what a link leads to.
      deletions = 0;
      if (root_fd) {
        auto opened = open_beneath(root_fd.get(), file, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        struct stat info {};
        if (opened && ::fstat(opened->get(), &info) == 0 && S_ISREG(info.st_mode)) {
          const UntrackedCount counted = count_untracked(opened->get());
          additions = count_value(counted.additions);
          binary = counted.binary;
        }
      }
    } else if (const auto found = counts.find(file); found != counts.end()) {
      binary = !found->second.additions;
      additions = count_value(found->second.additions);
      deletions = count_value(found->second.deletions);
    }
    json::object entry;
    entry["additions"] = additions;
    entry["binary"] = binary;
    entry["deletions"] = deletions;
    entry["path"] = file;
    entry["staged"] = x != ' ' && x != '?';
    entry["status"] = letter;
    entry["unstaged"] = y != ' ';
    files.push_back(std::move(entry));
  });

  json::object out;
  out["files"] = std::move(files);
  out["repository"] = true;
  out["root"] = *root;
  out["total"] = total;
  return out;
}

}  // namespace zendrik::workbench
