// The runtime's folders and files, and the key under which two folders are
// compared. Pure computations: nothing here creates a folder or fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "platform/folders.h"

namespace zendrik::runtime_manager {

// The models folder: `models_dir` trimmed (Unicode White_Space) and
// home-expanded ("~" and "~/rest" only); absent or blank gives the data
// root / "models".
std::filesystem::path runtime_models_dir(const std::optional<std::string>& models_dir);

// The "models_dir" of a runtime's /api/system answer, trimmed, when it is a
// string that is not blank.
std::optional<std::string> runtime_system_models_dir(const boost::json::value& system);

// data root / "bin" / "kavorent-runtime" and "kavorent-worker".
std::filesystem::path managed_runtime_binary_path();
std::filesystem::path managed_worker_binary_path();

// The install record beside the managed executables ("runtime-version.json").
std::filesystem::path installed_record_path();

// The application log folder / "kavorent-runtime.log".
std::filesystem::path runtime_log_path();

// A path as text for the interface: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The comparison key of a folder: its canonical form (the path unchanged when
// it cannot be resolved) as text, a leading "\\?\" removed, then every
// trailing "/" and "\" removed; a text of separators only ("/") stays whole.
// Two folders are the same when their keys are equal byte for byte.
std::string normalized_dir_key(const std::filesystem::path& path);

}  // namespace zendrik::runtime_manager
