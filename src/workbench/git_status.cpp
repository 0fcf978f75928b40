/*
 * Turns git's text output into the JSON objects for a project's status, history and
 * initialisation. The status and history calls check the folder, then run their slowest query on a
 * second thread while the calling thread asks for the repository root; that thread's result may be
 * read only after the join. Outside a repository both answer with a success object whose
 * repository field is false, not with an error. Inside one, a failed secondary query becomes null,
 * zero, an empty string or an empty list. Initialisation runs its steps strictly in order, because
 * each needs the one before.
 */
#include "workbench/git_status.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "platform/text.h"
#include "workbench/git_names.h"
#include "workbench/paths.h"

namespace zendrik::workbench {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// A NUL byte is refused before stat, because c_str() would end there and "/a\0b" would be tested
// as "/a". stat follows symbolic links, so a link to a folder passes.
[[nodiscard]] std::expected<void, std::string> check_project_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::unexpected(std::string(kProjectNotAbsolute));
  struct stat info {};
  if (path.find('\0') != std::string_view::npos || ::stat(std::string(path).c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode))
    return std::unexpected(std::string(kProjectNotFound));
  return {};
}

// The whole text must be a number: "12" and "+12" give 12, while "", "-1", "12x" and a value
// beyond 64 bits give nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Pieces of the text between runs of white space.
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = platform::trim_start(text.substr(at));
    if (rest.empty()) break;
    at = text.size() - rest.size();
    std::size_t end = at;
    while (end < text.size()) {
      const auto decoded = platform::decode_utf8_at(text, end);
      // Malformed bytes are never separators; they stay in the token, and the scan moves on by the
      // length the decoder reports.
      if (decoded.well_formed && platform::is_unicode_white_space(decoded.code_point)) break;
      end += decoded.length;
    }
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// The lines of a text: pieces between line feeds, one trailing carriage
// return removed, no empty line after a final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t feed = text.find('\n', at);
    const std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    if (feed == std::string_view::npos) feed = text.size();
    std::string_view line = text.substr(at, feed - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    at = next;
  }
  return out;
}

json::value number_or_null(const std::optional<std::uint64_t>& count) {
  return count ? json::value(*count) : json::value(nullptr);
}

// Expects a header line of fields parted by 0x1F, then one "status, tab, path" line per file, as
// project_git_log requests them. When ok stays false the returned object is empty and must be
// dropped.
json::object parse_commit(std::string_view piece, bool& ok) {
  ok = false;
  json::object commit;
  const auto lines = lines_of(piece);
  if (lines.empty()) return commit;
  std::vector<std::string_view> fields;
  std::string_view header = lines[0];
  while (true) {
    const std::size_t unit = header.find('\x1f');
    fields.push_back(header.substr(0, unit));
    if (unit == std::string_view::npos) break;
    header.remove_prefix(unit + 1);
  }
  if (fields.size() < 7) return commit;
  // The subject is the last field of the format, so surplus fields can only be pieces of a subject
  // that itself holds 0x1F. Nine fields, for example, give a subject of fields 6, 7 and 8 joined
  // again.
  std::string subject(fields[6]);
  for (std::size_t i = 7; i < fields.size(); ++i) {
    subject += '\x1f';
    subject += fields[i];
  }
  json::array files;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // A line such as "M", tab, "src/a.cpp" splits at its first tab. With renames turned off in the
    // query, each line carries a single path, so the rest of the line is the name.
    const std::size_t tab = lines[i].find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view status = platform::trim(lines[i].substr(0, tab));
    const std::string_view path = platform::trim(lines[i].substr(tab + 1));
    if (status.empty() || path.empty()) continue;
    json::object file;
    // Even with core.quotePath off, git quotes names holding control characters, double quotes or
    // backslashes.
    file["path"] = unquote_git_name(path);
    file["status"] = status;
    files.push_back(std::move(file));
  }
  commit["author"] = fields[2];
  commit["authoredAt"] = fields[4];
  commit["committedAt"] = fields[5];
  commit["email"] = fields[3];
  commit["files"] = std::move(files);
  commit["sha"] = fields[0];
  commit["short"] = fields[1];
  commit["subject"] = subject;
  ok = true;
  return commit;
}

// Component by component: repeated or trailing separators and "."
// components do not matter.
std::vector<std::string_view> components(std::string_view path) {
  // The pieces are views into path, so the text behind it must outlive the result.
  std::vector<std::string_view> out;
  for (const auto name : split_relative(path).names) out.push_back(name);
  return out;
}

// Compares text only, without resolving links in HOME; "/home/u/" and "/home/u" count as equal. An
// unset, relative or non-UTF-8 HOME matches nothing. The folder's text must not be empty, since
// its first character is skipped.
bool is_home(const fs::path& dir) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !platform::is_valid_utf8(home) || home[0] != '/') return false;
  std::vector<std::string_view> a;
  std::vector<std::string_view> b;
  const std::string dir_text = dir.native();
  for (const auto& name : components(std::string_view(home).substr(1))) a.push_back(name);
  for (const auto& name : components(std::string_view(dir_text).substr(1))) b.push_back(name);
  return a == b;
}

}  // namespace

std::string without_url_user(std::string_view url) {
  const std::string lower = platform::ascii_lower(url.substr(0, 8));
  std::size_t scheme = 0;
  if (lower.starts_with("https://")) {
    scheme = 8;
  } else if (lower.starts_with("http://")) {
    scheme = 7;
  } else {
    return std::string(url);
  }
  const std::size_t authority_end = url.find_first_of("/?#", scheme);
  const std::string_view authority =
      url.substr(scheme, authority_end == std::string_view::npos ? std::string_view::npos
                                                                 : authority_end - scheme);
  // The last "@" ends the user part, so a password that contains an unescaped "@" is removed
  // whole.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, scheme)) + std::string(url.substr(scheme + at + 1));
}

[[nodiscard]] std::expected<json::object, std::string> project_git_status(std::string_view path,
                                                                          const fs::path& program) {
  if (auto checked = check_project_path(path); !checked)
    return std::unexpected(std::move(checked.error()));
  // The status query is the long one: it runs beside the repository test
  // and the short queries, which all only read, so the answer is the same.
  std::optional<std::string> status;
  // The thread writes to status by reference, so nothing may touch it before the join. Each return
  // below must join first, because destroying a joinable std::thread terminates the program.
  std::thread listing([&] {
    status = git_read(path, {"status", "--porcelain=v1", "--untracked-files=normal"}, program);
  });
  const auto root = git_read(path, {"rev-parse", "--show-toplevel"}, program);
  if (!root || root->empty()) {
    listing.join();
    json::object outside;
    outside["repository"] = false;
    return outside;
  }
  const auto branch_name = git_read(path, {"rev-parse", "--abbrev-ref", "HEAD"}, program);
  // git prints the literal word "HEAD" when no branch is checked out, and the short commit hash
  // then stands in for the name. If the query fails, as before the first commit, branch is empty
  // and detached is false.
  const bool detached = branch_name && *branch_name == "HEAD";
  std::string branch = branch_name.value_or("");
  if (detached) branch = git_read(path, {"rev-parse", "--short", "HEAD"}, program).value_or("");

  std::optional<std::uint64_t> behind;
  std::optional<std::uint64_t> ahead;
  if (const auto counts =
          git_read(path, {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"}, program)) {
    // The left count is commits only upstream has, the right one commits only HEAD has: "2", tab,
    // "5" means 2 behind and 5 ahead. Without an upstream the command fails and both stay null.
    const auto parts = tokens(*counts);
    if (!parts.empty()) behind = parse_unsigned(parts[0]);
    if (parts.size() > 1) ahead = parse_unsigned(parts[1]);
  }
  const auto remote = git_read(path, {"remote", "get-url", "origin"}, program);
  listing.join();

  std::uint64_t changed = 0;
  std::uint64_t untracked = 0;
  if (status) {
    for (const auto line : lines_of(*status)) {
      if (line.empty()) continue;
      if (line.starts_with("??")) {
        ++untracked;
      } else {
        ++changed;
      }
    }
  }

  json::object out;
  out["ahead"] = number_or_null(ahead);
  out["behind"] = number_or_null(behind);
  out["branch"] = branch;
  out["changed"] = changed;
  out["detached"] = detached;
  out["remote"] =
      remote && !remote->empty() ? json::value(without_url_user(*remote)) : json::value(nullptr);
  out["repository"] = true;
  out["root"] = *root;
  out["untracked"] = untracked;
  out["upstream"] = behind.has_value();
  return out;
}

[[nodiscard]] std::expected<json::object, std::string> project_git_log(
    std::string_view path, std::optional<std::uint64_t> limit, const fs::path& program) {
  if (auto checked = check_project_path(path); !checked)
    return std::unexpected(std::move(checked.error()));
  // Brings the limit into 1 to kMaxLogLimit: absent gives 300, 0 gives 1, and 5,000 gives 2,000.
  std::uint64_t count = limit.value_or(kDefaultLogLimit);
  if (count == 0) count = 1;
  if (count > kMaxLogLimit) count = kMaxLogLimit;
  // The history query starts beside the repository test (both only read);
  // outside a repository its answer is dropped.
  std::optional<std::string> log;
  std::thread history([&] {
    log = git_read(path,
                   {"-c", "core.quotePath=false", "log", "--no-color", "--no-merges", "-n",
                    std::to_string(count), "--name-status", "--no-renames",
                    "--pretty=format:%x1e%H%x1f%h%x1f%an%x1f%ae%x1f%aI%x1f%cI%x1f%s"},
                   program);
  });
  const auto root = git_read(path, {"rev-parse", "--show-toplevel"}, program);
  // Joined before the root is examined, so both returns below are covered and log is ready to
  // read.
  history.join();
  json::object out;
  if (!root || root->empty()) {
    out["commits"] = json::array();
    out["repository"] = false;
    return out;
  }
  json::array commits;
  // A failed query, such as in a repository with no commits yet, leaves the list empty while
  // repository is still true.
  if (log) {
    std::string_view rest = *log;
    while (true) {
      // The format puts 0x1E before each commit, not after it, so the text ahead of the first mark
      // is empty and skipped. The last piece has no mark behind it and runs to the end.
      const std::size_t record = rest.find('\x1e');
      std::string_view piece = rest.substr(0, record);
      while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
      while (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
      if (!piece.empty()) {
        bool ok = false;
        json::object commit = parse_commit(piece, ok);
        if (ok) commits.push_back(std::move(commit));
      }
      if (record == std::string_view::npos) break;
      rest.remove_prefix(record + 1);
    }
  }
  out["commits"] = std::move(commits);
  out["repository"] = true;
  out["root"] = *root;
  return out;
}

[[nodiscard]] std::expected<json::object, std::string> project_git_init(std::string_view path,
                                                                        const fs::path& program) {
  auto dir = project_dir(path);
  if (!dir) return std::unexpected(std::move(dir.error()));
  json::object out;
  // A repository in a parent folder counts as well, so no nested one is created inside it.
  if (repository_root(*dir, program)) {
    out["committed"] = false;
    out["initialized"] = false;
    return out;
  }
  // The first test catches the root folder, which has no relative part. It also has to run before
  // is_home, which needs a non-empty path.
  if (!dir->has_relative_path() || is_home(*dir))
    return std::unexpected(std::string(kHomeFolderRefused));
  // Only a failure of this step is an error; from here on the repository exists, and a failed add
  // or commit merely leaves committed false.
  if (auto made = git_init_step(*dir, {"init", "--quiet"}, program); !made)
    return std::unexpected(std::move(made.error()));
  bool committed = false;
  const auto email = git_output(*dir, {"config", "user.email"}, program);
  // Without a configured address both steps are skipped, so the index stays untouched.
  if (email && !platform::trim(*email).empty()) {
    if (git_init_step(*dir, {"add", "-A"}, program)) {
      committed =
          git_init_step(
              *dir, {"commit", "--quiet", "--no-verify", "-m", std::string(kFirstCommitMessage)},
              program)
              .has_value();
    }
  }
  out["committed"] = committed;
  out["initialized"] = true;
  return out;
}

}  // namespace zendrik::workbench
