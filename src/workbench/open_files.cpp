/*
 * Checks path texts against the disk before the desktop opener or the native chooser gets them. A
 * document's path must pass the text checks, be resolved through its links, and then prove to be a
 * regular file inside the project with a listed extension. Revealing and choosing a folder skip
 * the project checks and work on a trimmed absolute path. No state is kept between calls, so each
 * one checks its folder again.
 */
#include "workbench/open_files.h"

#include <sys/stat.h>

#include <array>
#include <optional>

#include "lib/app_context.h"
#include "lib/dialogs.h"
#include "opener/opener.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "workbench/paths.h"

namespace zendrik::workbench {

namespace fs = std::filesystem;

namespace {

// Entries stay lower case and without the dot, since they are compared with a lower-cased
// extension.
constexpr std::array<std::string_view, 14> kOpenableExtensions = {
    "doc", "docx", "odt", "rtf", "pdf",  // documents
    "xls", "xlsx", "ods", "csv", "tsv",  // tables
    "ppt", "pptx", "odp",                // presentations
    "zip",                               // archives
};

// Only the last dot counts: "a.tar.gz" gives "gz", ".pdf" gives nothing, and "report." gives an
// empty extension that matches no entry.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!platform::is_valid_utf8(extension)) return std::nullopt;
  return extension;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool is_openable_name(std::string_view name) {
  const auto extension = extension_of(name);
  if (!extension) return false;
  const std::string lower = platform::ascii_lower(*extension);
  for (std::string_view known : kOpenableExtensions)
    if (lower == known) return true;
  return false;
}

[[nodiscard]] std::expected<bool, std::string> project_open_file(std::string_view path,
                                                                 std::string_view relative) {
  auto project = project_dir(path);
  if (!project) return std::unexpected(std::move(project.error()));
  // An empty text would resolve to the project folder itself, so it is refused along with escaping
  // ones.
  if (relative.empty() || split_relative(relative).escapes)
    return std::unexpected(std::string(kOutsideProject));
  // A NUL byte would cut the path short at the system call: no such file.
  if (relative.find('\0') != std::string_view::npos)
    return std::unexpected(std::string(kOpenNotFound));
  auto file = canonical_path(project->native() + "/" + std::string(relative));
  if (!file) return std::unexpected(std::string(kOpenNotFound));
  struct stat info {};
  // The text check cannot see links, so the resolved path is compared again. A folder inside the
  // project also ends here.
  if (!is_inside(*project, *file) || ::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(std::string(kOpenNotInProject));
  // The resolved name decides: a link "notes.pdf" to "run.sh" is judged as "sh".
  if (!is_openable_name(file->filename().native()))
    return std::unexpected(std::string(kOpenUnsupported));
  if (auto opened = opener::open_path(*file); !opened)
    return std::unexpected(std::string(kOpenFailedPrefix) + opened.error());
  return true;
}

[[nodiscard]] std::expected<bool, std::string> project_reveal(std::string_view path) {
  const std::string folder(platform::trim(path));
  // The NUL test comes before is_directory, whose c_str() would end at the NUL and test a shorter
  // path.
  if (!folder.starts_with('/') || folder.find('\0') != std::string::npos || !is_directory(folder))
    return std::unexpected(std::string(kRevealNotFound));
  if (auto opened = opener::open_path(folder); !opened) return std::unexpected(opened.error());
  return true;
}

[[nodiscard]] std::expected<std::string, std::string> project_choose_folder(
    AppHandle& app, const std::optional<std::string>& current) {
  const std::string folder = current ? std::string(platform::trim(*current)) : std::string();
  // An unusable starting folder is no error; the chooser then starts in the home folder.
  const bool usable =
      folder.starts_with('/') && folder.find('\0') == std::string::npos && is_directory(folder);
  auto chosen = app.dialogs().choose_folder(kChooseProjectTitle,
                                            usable ? fs::path(folder) : platform::home_dir());
  return chosen ? platform::lossy_utf8(chosen->native()) : std::string();
}

}  // namespace zendrik::workbench
