// The models that the local runtime lists in registry.json of its models
// folder, as the doctor's model choices. The file is read afresh on every
// call: the runtime may rewrite it at any moment.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/app_context.h"
#include "runtime_manager/options.h"

namespace zendrik::runtime_manager {

inline constexpr std::string_view kRegistryUnreadable =
    "Не удалось прочитать список локальных моделей";
inline constexpr std::string_view kRegistryInvalid = "Некорректный список локальных моделей";
inline constexpr std::string_view kRegistryTooLarge = "Список локальных моделей слишком большой";
inline constexpr std::string_view kModelUnavailable = "Модель недоступна. Обновите список моделей.";
inline constexpr std::string_view kModelWithoutFile = "У модели не указан локальный файл";
inline constexpr std::string_view kModelOnShare = "Для проверки выберите модель на локальном диске";
inline constexpr std::string_view kModelNotRegularFile = "Файл модели не является обычным файлом";

// The largest registry.json that is parsed (4 MiB); one byte more refuses it.
inline constexpr std::size_t kRegistryMaxBytes = 4 * 1024 * 1024;

struct RegistryEntry {
  std::string id;
  std::string name;
  std::string file_path;
  std::string filename;
  std::string mmproj_filename;
  std::string status;
  bool embeddings = false;
  bool rerank = false;
  bool chat = false;
  bool vision = false;
};

// One model the user can pick for a check.
struct ModelChoice {
  std::string id;
  std::string name;        // the entry's name, or its id when the name is empty
  bool available = false;  // the model path names a regular file (links followed)
  bool vision = false;
  bool projector = false;  // the entry names a projector file
};

// What a model check runs against.
struct ModelProbe {
  std::filesystem::path model;
  std::optional<std::filesystem::path> mmproj;
  std::optional<std::uint32_t> context_size;
  std::int32_t gpu_layers = -1;
};

// The usable entries of models_dir/registry.json in file order: status
// exactly "ready", a non-empty id, and chat or neither embeddings nor rerank.
// No registry (or no folder) gives an empty list.
[[nodiscard]] std::expected<std::vector<RegistryEntry>, std::string> registry_entries(
    const std::filesystem::path& models_dir);

// file_path when not empty, else filename; absolute as given, anything else
// joined to the models folder without any normalisation.
std::filesystem::path model_path(const std::filesystem::path& models_dir,
                                 const RegistryEntry& entry);

// The choices, sorted by the bytes of their names (stable).
[[nodiscard]] std::expected<std::vector<ModelChoice>, std::string> list_model_choices(
    const std::filesystem::path& models_dir);

// The files of the one usable entry with this id, checked to be on a local
// disk and, where they exist, regular files. gpu_layers is 0 for a CPU-only run.
[[nodiscard]] std::expected<ModelProbe, std::string> resolve_model(
    const std::filesystem::path& models_dir, std::string_view model_id, bool cpu_only);

// The choices as the interface gets them: [{id, name, available, vision, projector}].
boost::json::value choices_json(const std::vector<ModelChoice>& choices);

// runtime_manager_diagnostic_models (async, on the blocking pool).
[[nodiscard]] std::expected<boost::json::value, std::string> runtime_manager_diagnostic_models(
    RuntimeOptions payload);

}  // namespace zendrik::runtime_manager
