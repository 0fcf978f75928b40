/*
 * Gives a model file a second name below the runtime's models folder without copying its data.
 * prepare_import checks the source, derives a folder name from the model's name and offers
 * numbered folders to link_or_error until one accepts the link. Whether a taken path counts as
 * success depends on file identity, not on names, so importing the same file again normally ends
 * in the same folder. Folders created along the way stay behind when a later step fails.
 */
#include "model_library/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/text.h"

namespace zendrik::model_library {

namespace fs = std::filesystem;

namespace {

// Both fields are needed: inode numbers are unique only within one file system.
struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

// The file a path names, symbolic links followed.
std::optional<Identity> identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

bool names_regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_kept(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  std::string mapped;
  mapped.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    // Decoding steps over whole characters, so a two-byte letter gives one "-", not two. Every
    // kept character is ASCII and one byte long, which is why name[at] can stand for it.
    const auto decoded = platform::decode_utf8_at(name, at);
    // One "-" per character (or per ill-formed piece), whatever its length.
    mapped += decoded.well_formed && is_kept(decoded.code_point) ? name[at] : '-';
    at += decoded.length;
  }
  // "Llama 3:8b!" maps to "Llama-3-8b-" and ends as "Llama-3-8b". A name made only of replaced
  // characters and dots, such as "..", comes out empty, and callers must handle that.
  const std::size_t first = mapped.find_first_not_of("-.");
  if (first == std::string::npos) return {};
  const std::size_t last = mapped.find_last_not_of('-');
  return mapped.substr(first, last - first + 1);
}

[[nodiscard]] std::expected<LinkOutcome, std::string> link_or_error(const fs::path& source,
                                                                    const fs::path& target) {
  // Without a readable source nothing can match, so an existing target then counts as occupied.
  const auto wanted = identity(source);
  const auto judge = [&](const Identity& held) {
    return wanted && held == *wanted ? LinkOutcome::Linked : LinkOutcome::Occupied;
  };
  // Checked before linking, so that a repeated import succeeds without touching the disk. A
  // dangling link has no identity and falls through to the link calls.
  if (const auto held = identity(target)) return judge(*held);
  // AT_SYMLINK_FOLLOW links the file a symbolic link names, not the link:
  // a store's relative link would point nowhere from the import folder.
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return LinkOutcome::Linked;
  // Another import may have linked the same path meanwhile.
  if (errno == EEXIST) {
    if (const auto held = identity(target)) return judge(*held);
  }
  // A link's content is read from the link's own folder: an absolute path
  // keeps a relative source reachable.
  std::error_code absolute_error;
  const fs::path absolute = fs::absolute(source, absolute_error);
  const fs::path& content = absolute_error ? source : absolute;
  // symlink never replaces an existing entry, so a target that appeared in the meantime is
  // reported as an error, not overwritten.
  if (::symlink(content.c_str(), target.c_str()) == 0) return LinkOutcome::Linked;
  return std::unexpected(
      fmt::format("Не удалось сослаться на файл модели: {}", platform::os_error_text(errno)));
}

[[nodiscard]] std::expected<fs::path, std::string> prepare_import(const std::string& path,
                                                                  std::string_view name,
                                                                  bool needs_link,
                                                                  const fs::path& models_dir) {
  const fs::path source(path);
  // A NUL byte would end the path early and name another file.
  if (path.find('\0') != std::string::npos || !names_regular_file(source))
    return std::unexpected("Файл модели не найден: " + path);

  const std::string safe = safe_file_name(name);
  fs::path parent = models_dir / "imported";
  if (needs_link) parent /= "ollama";
  // For "Qwen" the attempts give "Qwen", "Qwen-2", "Qwen-3". An empty safe name puts the first
  // attempt in the parent itself and the next in "-2".
  const auto folder_of = [&](int attempt) {
    if (attempt == 1) return safe.empty() ? parent : parent / safe;
    return parent / fmt::format("{}-{}", safe, attempt);
  };

  std::error_code error;
  fs::create_directories(folder_of(1), error);
  if (error) return std::unexpected(platform::os_error_text(error));

  const fs::path link_name = needs_link ? fs::path(safe + ".gguf") : source.filename();
  if (link_name.empty()) return std::unexpected(std::string("у файла нет имени"));

  // Only an occupied target moves on to the next number; a real failure ends the import at once,
  // since another folder would not help.
  for (int attempt = 1; attempt <= kMaxImportFolders; ++attempt) {
    const fs::path folder = folder_of(attempt);
    if (attempt > 1) {
      fs::create_directories(folder, error);
      if (error) return std::unexpected(platform::os_error_text(error));
    }
    const auto outcome = link_or_error(source, folder / link_name);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == LinkOutcome::Linked) return folder;
  }
  // Reached when all the folders hold other files under this link name.
  return std::unexpected(
      fmt::format("Не удалось сослаться на файл модели: {}", platform::os_error_text(EEXIST)));
}

}  // namespace zendrik::model_library
