#include "workbench/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "http/app_page.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "workbench/beneath.h"
#include "workbench/paths.h"

namespace zendrik::workbench {

namespace fs = std::filesystem;
namespace json = boost::json;
using platform::UniqueFd;

namespace {

constexpr std::string_view kMainLabel = "main";
constexpr std::size_t kMaxNewFolderBytes = 4096;

struct ListEntry {
  std::string name;
  bool dir = false;
  std::optional<std::uint64_t> size;
  std::string key;  // the name's Unicode lower case
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

[[nodiscard]] std::expected<void, std::string> make_dirs(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(platform::os_error_text(error));
  return {};
}

// "Absolute, no "..", at least one normal component, 1 to 4,096 bytes, no
// NUL" of a new folder's path.
bool acceptable_new_folder(std::string_view path) {
  if (path.empty() || path.size() > kMaxNewFolderBytes) return false;
  if (path.find('\0') != std::string_view::npos || !path.starts_with('/')) return false;
  // Repeated separators collapse: "//home/u/x" is "/home/u/x". A path of
  // separators only has no name and stays refused.
  const std::size_t first_name = path.find_first_not_of('/');
  if (first_name == std::string_view::npos) return false;
  const RelativePath split = split_relative(path.substr(first_name));
  return !split.escapes && !split.names.empty();
}

}  // namespace

[[nodiscard]] std::expected<json::array, std::string> project_list_dir(std::string_view path,
                                                                       std::string_view relative) {
  auto project = project_dir(path);
  if (!project) return std::unexpected(std::move(project.error()));
  const bool whole_project = platform::is_blank(relative);
  fs::path target = *project;
  if (!whole_project) {
    auto resolved = resolve_inside(*project, relative);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    target = std::move(*resolved);
  }
  auto opened = open_resolved(*project, target, O_PATH);
  if (!opened) return std::unexpected(std::move(opened.error()));
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0) return std::unexpected(platform::os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(std::string(kNotAFolder));
  UniqueFd readable(::openat(opened->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable) return std::unexpected(platform::os_error_text(errno));
  std::unique_ptr<DIR, DirCloser> folder(::fdopendir(readable.get()));
  if (!folder) return std::unexpected(platform::os_error_text(errno));
  readable.release();

  std::vector<ListEntry> entries;
  while (entries.size() < kListLimit) {
    const dirent* item = ::readdir(folder.get());
    if (item == nullptr) break;
    const std::string_view raw = item->d_name;
    if (raw == "." || raw == ".." || raw == ".git") continue;
    ListEntry entry;
    entry.name = platform::lossy_utf8(raw);
    struct stat own {};
    if (::fstatat(::dirfd(folder.get()), item->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.dir = S_ISDIR(own.st_mode);
      if (S_ISREG(own.st_mode)) entry.size = static_cast<std::uint64_t>(own.st_size);
    }
    entry.key = platform::unicode_lower(entry.name);
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const ListEntry& a, const ListEntry& b) {
    if (a.dir != b.dir) return a.dir;
    return a.key < b.key;  // byte order of the UTF-8 texts
  });

  std::string prefix;
  if (!whole_project) {
    std::string_view base = relative;
    while (base.ends_with('/')) base.remove_suffix(1);
    prefix = std::string(base) + "/";
  }
  json::array out;
  out.reserve(entries.size());
  for (ListEntry& entry : entries) {
    json::object item;
    item["dir"] = entry.dir;
    item["name"] = entry.name;
    item["path"] = prefix + entry.name;
    if (entry.size) {
      item["size"] = *entry.size;
    } else {
      item["size"] = nullptr;
    }
    out.push_back(std::move(item));
  }
  return out;
}

[[nodiscard]] std::expected<json::object, std::string> project_make_dir(std::string_view path,
                                                                        std::string_view relative) {
  auto project = project_dir(path);
  if (!project) return std::unexpected(std::move(project.error()));
  auto entry = prepare_new(*project, relative);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (auto plain = refuse_link(entry->folder.get(), entry->name); !plain)
    return std::unexpected(std::move(plain.error()));
  if (::mkdirat(entry->folder.get(), entry->name.c_str(), 0777) != 0) {
    const int error = errno;
    struct stat info {};
    const bool folder_there =
        error == EEXIST &&
        ::fstatat(entry->folder.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode);
    if (!folder_there) return std::unexpected(platform::os_error_text(error));
  }
  json::object out;
  out["full"] = platform::lossy_utf8(entry->full.native());
  out["path"] = relative;
  return out;
}

[[nodiscard]] std::expected<json::object, std::string> filesystem_make_dir(const Caller& caller,
                                                                           std::string_view path) {
  if (caller.top_level_url.empty()) return std::unexpected(std::string(kWindowUnverified));
  if (caller.webview_label != kMainLabel || !http::is_interface_page(caller.top_level_url))
    return std::unexpected(std::string(kMainWindowOnly));
  if (!acceptable_new_folder(path)) return std::unexpected(std::string(kBadNewFolder));

  const std::string text(path);
  bool created = false;
  struct stat info {};
  if (::lstat(text.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::string(kExistsNotFolder));
  } else if (errno == ENOENT) {
    created = true;
  } else {
    return std::unexpected(platform::os_error_text(errno));
  }
  if (auto made = make_dirs(text); !made) return std::unexpected(std::move(made.error()));
  auto full = canonical_path(text);
  if (!full) return std::unexpected(std::move(full.error()));
  json::object out;
  out["created"] = created;
  out["full"] = platform::lossy_utf8(full->native());
  return out;
}

[[nodiscard]] std::expected<std::string, std::string> documents_folder() {
  const fs::path home = platform::home_dir();
  std::error_code error;
  const fs::path documents = home / "Documents";
  const fs::path base = fs::is_directory(documents, error) ? documents : home;
  const fs::path folder = base / "Zendrik";
  if (auto made = make_dirs(folder); !made) return std::unexpected(std::move(made.error()));
  return platform::lossy_utf8(folder.native());
}

}  // namespace zendrik::workbench
