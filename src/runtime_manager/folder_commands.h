// The runtime settings screen's folder commands. Synchronous: they run on the
// main thread, and a folder chooser blocks it until the user closes it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "lib/app_context.h"
#include "runtime_manager/options.h"

namespace zendrik::runtime_manager {

inline constexpr std::string_view kChooseModelsTitle = "Выберите папку моделей";
inline constexpr std::string_view kChooseImportTitle = "Выберите папку для импорта моделей";

// Creates the data root (with its parents) and opens it in the file manager;
// answers its path, or the creation's or the opener's error text.
[[nodiscard]] std::expected<std::string, std::string> runtime_manager_open_folder();

// A folder chooser opened in the default models folder; the chosen folder,
// or "" when cancelled. Never fails and stores nothing.
[[nodiscard]] std::expected<std::string, std::string> runtime_manager_choose_models_dir(
    AppHandle& app);

// The same, titled for an import and opened in the options' models folder.
[[nodiscard]] std::expected<std::string, std::string> runtime_manager_choose_import_dir(
    AppHandle& app, RuntimeOptions payload);

}  // namespace zendrik::runtime_manager
