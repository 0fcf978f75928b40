/*
 * Makes the program the user's handler for its URL schemes. register_url_schemes chooses the
 * program path, writes the entry's text to the user's applications folder, then has GIO load that
 * file and set it as the default for each scheme. The file must therefore be written before GIO is
 * asked.
 */
#include "single_instance/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fmt/format.h>

#include "app_config/identity.h"
#include "platform/atomic_file.h"
#include "platform/env.h"
#include "platform/folders.h"

namespace zendrik::single_instance {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSchemes[] = {"zendrik-desktop", "zendrik-kavorent"};

// The percent sign is missing from the list because exec_quoted doubles it with or without quotes.
// Bytes are read as unsigned so that UTF-8 letters do not pass for control characters.
bool needs_quotes(std::string_view program) {
  // The reserved characters of the Desktop Entry format, and any
  // space or control character.
  constexpr std::string_view reserved = "\"'\\><~|&;$*?#()`";
  for (unsigned char c : program)
    if (c <= 0x20 || c == 0x7f || reserved.find(static_cast<char>(c)) != std::string_view::npos)
      return true;
  return false;
}

// The escapes of a string value, applied after the quoting rule.
std::string string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Two layers, in this order: Exec quoting, then string escaping. The path /opt/a$b first becomes
// "/opt/a\$b" in quotes, and then the backslash is doubled, giving "/opt/a\\$b".
std::string exec_quoted(std::string_view program) {
  std::string argument;
  const bool quoted = needs_quotes(program);
  if (quoted) argument += '"';
  for (char c : program) {
    if (c == '%') {
      argument += "%%";
      continue;
    }
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    argument += c;
  }
  if (quoted) argument += '"';
  return string_value(argument);
}

std::string url_handler_entry(std::string_view program) {
  std::string mime;
  for (auto scheme : kSchemes) mime += fmt::format("x-scheme-handler/{};", scheme);
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={}\n",
      app_config::kProductName, exec_quoted(program), mime);
}

fs::path handler_program(const fs::path& executable) {
  // Inside an AppImage the running executable sits on a mount that vanishes at exit, so the entry
  // has to name the image file.
  if (auto appimage = platform::env_raw("APPIMAGE"); appimage && !appimage->empty())
    return *appimage;
  return executable;
}

fs::path url_handler_entry_path() {
  fs::path data = platform::env_raw("XDG_DATA_HOME").value_or("");
  // An unset or empty variable gives an empty path, which is not absolute either, so one test
  // covers each case.
  if (!data.is_absolute()) data = platform::home_dir() / ".local/share";
  return data / "applications" / fmt::format("{}.desktop", app_config::kIdentifier);
}

[[nodiscard]] std::expected<void, std::string> register_url_schemes(const fs::path& executable) {
  const fs::path entry = url_handler_entry_path();
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  const std::string text = url_handler_entry(handler_program(executable).native());
  if (auto written = platform::write_file_atomic(entry, text); !written)
    return std::unexpected(written.error());
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info) return std::unexpected("cannot load " + entry.string());
  std::string failure;
  for (auto scheme : kSchemes) {
    const std::string type = fmt::format("x-scheme-handler/{}", scheme);
    GError* error = nullptr;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
      // The loop goes on after a failure so the other scheme still gets its handler; the first
      // message is the one returned.
      if (failure.empty()) failure = error ? error->message : "cannot set the default handler";
      g_clear_error(&error);
    }
  }
  g_object_unref(info);
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

}  // namespace zendrik::single_instance
