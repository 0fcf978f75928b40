#include "runtime_manager/folder_commands.h"

#include <system_error>

#include "lib/dialogs.h"
#include "opener/opener.h"
#include "runtime_manager/paths.h"

namespace zendrik::runtime_manager {

namespace {

std::string choose(AppHandle& app, std::string_view title, const std::filesystem::path& start) {
  auto chosen = app.dialogs().choose_folder(title, start);
  return chosen ? path_text(*chosen) : std::string();
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> runtime_manager_open_folder() {
  const std::filesystem::path root = platform::runtime_data_dir();
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return std::unexpected(error.message());
  if (auto opened = opener::open_path(root); !opened) return std::unexpected(opened.error());
  return path_text(root);
}

[[nodiscard]] std::expected<std::string, std::string> runtime_manager_choose_models_dir(
    AppHandle& app) {
  return choose(app, kChooseModelsTitle, runtime_models_dir(std::nullopt));
}

[[nodiscard]] std::expected<std::string, std::string> runtime_manager_choose_import_dir(
    AppHandle& app, RuntimeOptions payload) {
  return choose(app, kChooseImportTitle, runtime_models_dir(payload.models_dir));
}

}  // namespace zendrik::runtime_manager
