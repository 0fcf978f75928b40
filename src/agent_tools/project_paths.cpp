// The project root and confined paths of the project tools.
#include <fmt/format.h>

#include "agent_tools/project_files.h"
#include "platform/text.h"
#include "workbench/paths.h"

namespace zendrik::agent_tools {

namespace fs = std::filesystem;

// Passes on the not-absolute error and folds every other failure into not found, so callers meet
// one of two messages.
[[nodiscard]] std::expected<fs::path, std::string> project_root(std::string_view path) {
  auto folder = workbench::project_dir(path);
  if (folder) return folder;
  if (folder.error() == workbench::kProjectNotAbsolute) return folder;
  return std::unexpected(std::string(workbench::kProjectNotFound));
}

// The boundary is checked twice: first on the relative text, then on the resolved path, which may
// lead elsewhere through a link.
[[nodiscard]] std::expected<fs::path, std::string> inside(const fs::path& root,
                                                          std::string_view relative) {
  const workbench::RelativePath split = workbench::split_relative(relative);
  if (split.escapes) return std::unexpected(std::string(workbench::kOutsideProject));
  auto not_found = [&] {
    return std::unexpected(fmt::format(fmt::runtime(text::kFileNotFound), relative));
  };
  // System calls read a path up to its first NUL, so the text after it would be silently ignored.
  if (relative.find('\0') != std::string_view::npos) return not_found();
  std::string joined = root.native();
  for (const auto name : split.names) {
    // A root of "/" already ends in a slash: with the names a and b it gives "/a/b". Without names
    // the root itself is resolved.
    if (!joined.ends_with('/')) joined += '/';
    joined += name;
  }
  auto resolved = workbench::canonical_path(joined);
  if (!resolved) return not_found();
  if (!workbench::is_inside(root, *resolved))
    return std::unexpected(std::string(workbench::kOutsideProject));
  return resolved;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  return std::string(platform::cut_chars(text, max_chars).prefix);
}

}  // namespace zendrik::agent_tools
