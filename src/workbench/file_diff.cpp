#include "workbench/file_diff.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <boost/json/value.hpp>

#include "platform/os_error.h"
#include "platform/text.h"
#include "workbench/beneath.h"
#include "workbench/read_file.h"

namespace zendrik::workbench {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// A diff as this panel shows it, whatever the repository's settings say:
// no colours, no external diff program, no textconv filter, the usual
// a/ and b/ prefixes.
std::vector<std::string> diff_args(std::initializer_list<std::string> head, std::string ps) {
  std::vector<std::string> args{"diff"};
  args.insert(args.end(), head);
  for (const char* option :
       {"--no-color", "--no-ext-diff", "--no-textconv", "--src-prefix=a/", "--dst-prefix=b/", "--"})
    args.emplace_back(option);
  args.push_back(std::move(ps));
  return args;
}

json::object untracked_binary() {
  json::object out;
  out["binary"] = true;
  out["diff"] = "";
  out["truncated"] = false;
  return out;
}

[[nodiscard]] std::expected<json::object, std::string> untracked_diff(const std::string& root,
                                                                      std::string_view file) {
  auto opened = open_inside(fs::path(root), file, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::unexpected(std::move(opened.error()));
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0) return std::unexpected(platform::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return untracked_binary();
  auto bytes = read_up_to(opened->get(), kDiffLimit + 1);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (std::string_view(*bytes).substr(0, kBinarySniff).find('\0') != std::string_view::npos)
    return untracked_binary();
  const bool truncated = bytes->size() > kDiffLimit;
  if (truncated) bytes->resize(kDiffLimit);
  const std::string text = platform::lossy_utf8(*bytes);

  std::string diff(kNewFileHeader);
  diff.reserve(text.size() + text.size() / 16 + kNewFileHeader.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t feed = text.find('\n', at);
    const std::size_t next = feed == std::string::npos ? text.size() : feed + 1;
    if (feed == std::string::npos) feed = text.size();
    std::string_view line(text.data() + at, feed - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    diff += '+';
    diff += line;
    diff += '\n';
    at = next;
  }
  json::object out;
  out["binary"] = false;
  out["diff"] = diff;
  out["truncated"] = truncated;
  out["untracked"] = true;
  return out;
}

bool has_binary_line(std::string_view text) {
  constexpr std::string_view kMark = "Binary files ";
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.substr(at, kMark.size()) == kMark) return true;
    const std::size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) break;
    at = feed + 1;
  }
  return false;
}

}  // namespace

std::string literal_pathspec(std::string_view file) {
  return ":(literal)" + std::string(file);
}

[[nodiscard]] std::expected<json::object, std::string> project_file_diff(std::string_view path,
                                                                         std::string_view file,
                                                                         const fs::path& program) {
  auto root = changes_root(path, file, program);
  if (!root) return std::unexpected(std::move(root.error()));
  const std::string ps = literal_pathspec(file);
  const auto status =
      git_output(*root, {"status", "--porcelain=v1", "--untracked-files=all", "--", ps}, program);
  if (status && status->size() >= 2 && status->starts_with("??"))
    return untracked_diff(*root, file);

  const bool head =
      git_output(*root, {"rev-parse", "--verify", "--quiet", "HEAD"}, program).has_value();
  std::string out;
  if (head) {
    out = git_output(*root, diff_args({"HEAD"}, ps), program).value_or("");
  } else {
    out = git_output(*root, diff_args({"--cached"}, ps), program).value_or("");
    out += git_output(*root, diff_args({}, ps), program).value_or("");
  }
  const bool binary = has_binary_line(out);
  const bool truncated = out.size() > kDiffLimit;
  if (truncated) out.resize(platform::cut_utf8(out, kDiffLimit).size());
  std::string staged;
  if (head) {
    auto cached = git_output(*root, diff_args({"--cached"}, ps), program);
    if (cached && cached->size() <= kDiffLimit) staged = std::move(*cached);
  }
  json::object answer;
  answer["binary"] = binary;
  answer["diff"] = out;
  answer["staged"] = staged;
  answer["truncated"] = truncated;
  return answer;
}

}  // namespace zendrik::workbench
