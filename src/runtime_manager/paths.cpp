#include "runtime_manager/paths.h"

#include <boost/json/value.hpp>

#include <system_error>

#include "platform/env.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace zendrik::runtime_manager {

namespace fs = std::filesystem;

fs::path runtime_models_dir(const std::optional<std::string>& models_dir) {
  if (models_dir) {
    const std::string_view trimmed = platform::trim(*models_dir);
    if (!trimmed.empty()) return platform::expand_home(trimmed);
  }
  return platform::runtime_data_dir() / "models";
}

std::optional<std::string> runtime_system_models_dir(const boost::json::value& system) {
  const auto* object = system.if_object();
  if (object == nullptr) return std::nullopt;
  const auto* value = object->if_contains("models_dir");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = platform::trim(value->get_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

fs::path managed_runtime_binary_path() {
  return platform::runtime_data_dir() / "bin" / "kavorent-runtime";
}

fs::path managed_worker_binary_path() {
  return platform::runtime_data_dir() / "bin" / "kavorent-worker";
}

fs::path installed_record_path() {
  return managed_runtime_binary_path().parent_path() / "runtime-version.json";
}

fs::path runtime_log_path() {
  return platform::log_dir() / "kavorent-runtime.log";
}

std::string path_text(const fs::path& path) {
  return platform::lossy_utf8(path.native());
}

std::string normalized_dir_key(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) resolved = path;
  std::string text = path_text(resolved);
  if (text.size() >= 4 && text.starts_with("\\\\?\\")) text.erase(0, 4);
  const std::size_t last = text.find_last_not_of("/\\");
  if (last == std::string::npos) return text;  // separators only: kept whole
  text.erase(last + 1);
  return text;
}

}  // namespace zendrik::runtime_manager
