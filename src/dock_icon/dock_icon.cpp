/*
 * Switches the window icon between three pictures and remembers the choice as a name in a small
 * file. A request is normalised, applied through the installed setter and stored only after the
 * setter has accepted it, so a refused picture leaves the stored choice alone. On startup the
 * stored name is read back and applied. Both paths need the setter to be installed first.
 */
#include "dock_icon/dock_icon.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dock_icon/artwork.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace zendrik::dock_icon {
namespace {

std::atomic<IconSetter*> installed{nullptr};

}  // namespace

std::string normalize_variant(std::string_view requested) {
  const auto name = platform::trim(requested);
  if (name == kKavorent || name == kTikku) return std::string(name);
  return std::string(kDefault);
}

std::filesystem::path choice_file() {
  return platform::app_data_dir() / "dock-icon";
}

void set_icon_setter(IconSetter* setter) {
  installed.store(setter);
}

[[nodiscard]] std::expected<void, std::string> apply(std::string_view variant) {
  IconSetter* setter = installed.load();
  if (!setter) return std::unexpected(std::string("no window icon support"));
  if (variant == kKavorent) return setter->set_picture(kavorent_png());
  if (variant == kTikku) return setter->set_picture(tikku_png());
  // The setter's false, meaning no default icon is configured, is dropped here and counts as
  // success.
  auto changed = setter->set_default();
  if (!changed) return std::unexpected(changed.error());
  return {};
}

[[nodiscard]] std::expected<std::string, std::string> set_dock_icon(const std::string& icon) {
  const std::string variant = normalize_variant(icon);
  if (auto applied = apply(variant); !applied) return std::unexpected(applied.error());
  const auto file = choice_file();
  // An error here needs no handling of its own: a folder that is still missing makes the open
  // below fail.
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::string(std::strerror(errno)));
  out << variant;
  // Closing flushes the buffered text, so a failed write, as on a full disk, shows in the check
  // that follows.
  out.close();
  if (!out) return std::unexpected(std::string(std::strerror(errno)));
  return variant;
}

void restore() {
  std::ifstream in(choice_file(), std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  if (!platform::is_valid_utf8(content)) return;
  const auto name = platform::trim(content);
  // Other content, "default" included, leaves the icon untouched.
  if (name == kKavorent || name == kTikku) (void)apply(name);
}

void register_commands(CommandTable& table) {
  table.sync("set_dock_icon", [](AppHandle&, std::string icon) { return set_dock_icon(icon); });
}

}  // namespace zendrik::dock_icon
