#include "platform/path_list.h"

#include <algorithm>
#include <charconv>

namespace zendrik::platform {
namespace {

// The components of a path, with the root as the component "/".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  const bool absolute = !path.empty() && path.front() == '/';
  if (absolute) parts.push_back("/");
  // A relative path that starts with "." keeps it: "./a" differs from "a".
  const bool leading_dot =
      !absolute && path.starts_with('.') && (path.size() == 1 || path[1] == '/');
  if (leading_dot) parts.push_back(".");
  std::size_t pos = leading_dot ? 1 : 0;
  while (pos < path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

}  // namespace

std::vector<std::filesystem::path> split_path_list(std::string_view value) {
  std::vector<std::filesystem::path> entries;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = value.find(':', pos);
    entries.emplace_back(value.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return entries;
}

std::optional<std::string> join_path_list(const std::vector<std::filesystem::path>& entries) {
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i].native();
    if (entry.find(':') != std::string::npos) return std::nullopt;
    if (i > 0) joined += ':';
    joined += entry;
  }
  return joined;
}

bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) == components(b.native());
}

bool is_bare_name(const std::filesystem::path& program) {
  const std::string& text = program.native();
  return !text.starts_with('/') && components(text).size() == 1;
}

std::optional<std::string> merge_user_path(const UserPathSources& sources,
                                           const IsDirectory& is_directory) {
  std::vector<std::filesystem::path> candidates{sources.managed_node};
  const auto add_list = [&](const std::optional<std::string>& list) {
    if (!list) return;
    auto entries = split_path_list(*list);
    candidates.insert(candidates.end(), entries.begin(), entries.end());
  };
  add_list(sources.login_path);
  add_list(sources.current_path);
  candidates.insert(candidates.end(), sources.version_manager.begin(),
                    sources.version_manager.end());
  candidates.insert(candidates.end(), sources.extra_tools.begin(), sources.extra_tools.end());

  std::vector<std::filesystem::path> kept;
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const auto& earlier) {
      return same_entry(earlier, candidate);
    });
    if (seen || !is_directory(candidate)) continue;
    kept.push_back(candidate);
  }
  return join_path_list(kept);
}

std::optional<std::vector<std::uint64_t>> parse_node_version(std::string_view name) {
  while (name.starts_with('v')) name.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = std::min(name.find('.', pos), name.size());
    const std::string_view part = name.substr(pos, end - pos);
    if (part.empty() ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    std::uint64_t number = 0;
    const auto [last, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (error != std::errc{} || last != part.data() + part.size()) return std::nullopt;
    parts.push_back(number);
    if (end == name.size()) break;
    pos = end + 1;
  }
  return parts;
}

}  // namespace zendrik::platform
