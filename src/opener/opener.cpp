/*
 * Opens links and paths through GIO's default-application launch. Paths are first turned into
 * URIs, so every opening ends in open_uri, where GIO's error becomes the returned text.
 */
#include "opener/opener.h"

#include <gio/gio.h>

#include <memory>

namespace zendrik::opener {
namespace {

std::string take_error(GError* error, std::string_view fallback) {
  // Takes over the error: its message is copied before the GError is freed, so callers must not
  // use the pointer afterwards.
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> open_uri(std::string_view uri) {
  const std::string text(uri);
  // GIO reads a C string and would stop at the first NUL, opening a shorter link than the caller
  // passed.
  if (text.find('\0') != std::string::npos)
    return std::unexpected("The link holds a NUL character");
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error) == FALSE) {
    return std::unexpected(take_error(error, "No application can open this link"));
  }
  return {};
}

[[nodiscard]] std::expected<void, std::string> open_path(const std::filesystem::path& path) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                         g_object_unref);
  // GIO escapes characters such as spaces in the URI. The caller owns the returned string, hence
  // g_free.
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), g_free);
  if (!uri) return std::unexpected("The path cannot be turned into a file address");
  return open_uri(uri.get());
}

[[nodiscard]] std::expected<void, std::string> open_in_new_browser_window(std::string_view url) {
  return open_uri(url);
}

}  // namespace zendrik::opener
