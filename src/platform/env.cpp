#include "platform/env.h"

#include <cstdlib>
#include <string>

#include "platform/folders.h"
#include "platform/text.h"

namespace zendrik::platform {

std::optional<std::string> env_raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_value(std::string_view name) {
  const std::string own_name(name);
  if (auto own = env_raw(own_name.c_str()); own && is_valid_utf8(*own)) {
    if (is_blank(*own)) return std::nullopt;
    return own;
  }
  const std::string twin_name = "VITE_" + own_name;
  auto twin = env_raw(twin_name.c_str());
  if (!twin || !is_valid_utf8(*twin) || is_blank(*twin)) return std::nullopt;
  return twin;
}

std::filesystem::path expand_home(std::string_view text) {
  if (text == "~") return home_dir();
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
    return home_dir() / std::filesystem::path(text.substr(2));
  }
  return std::filesystem::path(text);
}

}  // namespace zendrik::platform
