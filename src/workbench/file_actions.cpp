#include "workbench/file_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.h"
#include "platform/text.h"
#include "workbench/beneath.h"
#include "workbench/file_diff.h"
#include "workbench/git_names.h"
#include "workbench/paths.h"

namespace zendrik::workbench {

namespace fs = std::filesystem;

namespace {

bool has_head(const std::string& root, const fs::path& program) {
  return git_output(root, {"rev-parse", "--verify", "--quiet", "HEAD"}, program).has_value();
}

[[nodiscard]] std::expected<void, std::string> done(std::expected<std::string, std::string> ran) {
  if (!ran) return std::unexpected(std::move(ran.error()));
  return {};
}

// Removes an untracked entry itself: its folder is reached through the
// confined forms, the last name is never followed.
[[nodiscard]] std::expected<void, std::string> remove_untracked(const std::string& root,
                                                                std::string_view file) {
  const std::size_t slash = file.find_last_of('/');
  std::string_view parent = slash == std::string_view::npos ? "" : file.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  if (name.empty()) {  // "dir/": the folder itself
    const std::size_t before = parent.find_last_of('/');
    name = before == std::string_view::npos ? parent : parent.substr(before + 1);
    parent = before == std::string_view::npos ? "" : parent.substr(0, before);
  }
  if (name.empty() || name == ".") return std::unexpected(std::string(kIsFolder));
  auto folder = open_inside(fs::path(root), parent, O_RDONLY | O_DIRECTORY);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string last(name);
  struct stat info {};
  if (::fstatat(folder->get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(platform::os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::string(kIsFolder));
  if (::unlinkat(folder->get(), last.c_str(), 0) != 0)
    return std::unexpected(platform::os_error_text(errno));
  return {};
}

}  // namespace

bool is_hunk(std::string_view hunk) {
  if (hunk.empty()) return false;
  bool first = true;
  std::size_t at = 0;
  while (at < hunk.size()) {
    std::size_t feed = hunk.find('\n', at);
    const std::size_t next = feed == std::string_view::npos ? hunk.size() : feed + 1;
    if (feed == std::string_view::npos) feed = hunk.size();
    std::string_view line = hunk.substr(at, feed - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line.size() < 4 || !line.starts_with("@@ -") ||
          line.substr(3).find(" @@") == std::string_view::npos)
        return false;
      first = false;
    } else if (!line.empty() && line[0] != ' ' && line[0] != '+' && line[0] != '-' &&
               line[0] != '\\') {
      return false;
    }
    at = next;
  }
  return true;
}

std::string hunk_patch(std::string_view file, std::string_view hunk) {
  const std::string a = quote_git_name("a/" + std::string(file));
  const std::string b = quote_git_name("b/" + std::string(file));
  std::string patch = "diff --git " + a + " " + b + "\n--- " + a + "\n+++ " + b + "\n";
  patch += hunk;
  if (patch.back() != '\n') patch += '\n';
  return patch;
}

[[nodiscard]] std::expected<void, std::string> project_apply_hunk(std::string_view path,
                                                                  std::string_view file,
                                                                  std::string_view hunk,
                                                                  std::string_view action,
                                                                  const fs::path& program) {
  auto root = changes_root(path, file, program);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!is_hunk(hunk)) return std::unexpected(std::string(kBadHunk));
  std::vector<std::string> args{"apply", "--whitespace=nowarn"};
  if (action == "stage") {
    args.emplace_back("--cached");
  } else if (action == "unstage") {
    args.emplace_back("--cached");
    args.emplace_back("-R");
  } else if (action == "revert") {
    args.emplace_back("-R");
  } else {
    return std::unexpected(std::string(kUnknownAction));
  }
  args.emplace_back("-");
  const std::string patch = hunk_patch(file, hunk);
  auto applied = git_run(*root, args, patch, program);
  if (!applied) return std::unexpected(std::string(kApplyFailed) + applied.error());
  return {};
}

[[nodiscard]] std::expected<void, std::string> project_stage_file(std::string_view path,
                                                                  std::string_view file,
                                                                  bool staged,
                                                                  const fs::path& program) {
  auto root = changes_root(path, file, program);
  if (!root) return std::unexpected(std::move(root.error()));
  const std::string ps = literal_pathspec(file);
  if (staged) return done(git_run(*root, {"add", "-A", "--", ps}, std::nullopt, program));
  if (has_head(*root, program))
    return done(git_run(*root, {"reset", "--quiet", "HEAD", "--", ps}, std::nullopt, program));
  return done(git_run(*root, {"rm", "--cached", "--quiet", "--", ps}, std::nullopt, program));
}

[[nodiscard]] std::expected<void, std::string> project_revert_file(std::string_view path,
                                                                   std::string_view file,
                                                                   const fs::path& program) {
  auto root = changes_root(path, file, program);
  if (!root) return std::unexpected(std::move(root.error()));
  const std::string ps = literal_pathspec(file);
  if (auto kind = git_output(*root, {"cat-file", "-t", "HEAD:" + std::string(file)}, program)) {
    // A folder of the last commit is not checked out as a whole.
    if (platform::trim(*kind) == "tree") return std::unexpected(std::string(kIsFolder));
    return done(git_run(*root, {"checkout", "HEAD", "--", ps}, std::nullopt, program));
  }
  if (git_output(*root, {"ls-files", "--error-unmatch", "--", ps}, program))
    return done(git_run(*root, {"rm", "-f", "--quiet", "--", ps}, std::nullopt, program));
  return remove_untracked(*root, file);
}

}  // namespace zendrik::workbench
