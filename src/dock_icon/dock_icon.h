// The picture that represents the application on the desktop: the
// configured icon ("default"), the runtime's ("kavorent") or the mascot's
// ("tikku"). The choice is kept in "dock-icon" in the application data
// folder and put back at every start.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "lib/app_context.h"
#include "lib/command_table.h"

namespace zendrik::dock_icon {

inline constexpr std::string_view kDefault = "default";
inline constexpr std::string_view kKavorent = "kavorent";
inline constexpr std::string_view kTikku = "tikku";

// White space trimmed; exactly "kavorent" or "tikku", else "default".
std::string normalize_variant(std::string_view requested);

// The application data folder's "dock-icon".
std::filesystem::path choice_file();

// Sets the window icons; implemented by the shell.
class IconSetter {
 public:
  virtual ~IconSetter() = default;
  // A PNG for every window that hosts a web view; the first failure ends.
  [[nodiscard]] virtual std::expected<void, std::string> set_picture(
      std::span<const unsigned char> png) = 0;
  // The configured default icon; false when there is none (nothing changed).
  [[nodiscard]] virtual std::expected<bool, std::string> set_default() = 0;
};
void set_icon_setter(IconSetter* setter);

// Applies a normalised variant.
[[nodiscard]] std::expected<void, std::string> apply(std::string_view variant);

// set_dock_icon: normalise, apply, store; answers the variant.
[[nodiscard]] std::expected<std::string, std::string> set_dock_icon(const std::string& icon);

// Puts the stored choice back; never fails.
void restore();

void register_commands(CommandTable& table);

}  // namespace zendrik::dock_icon
