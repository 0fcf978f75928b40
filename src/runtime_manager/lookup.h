// Finding the runtime executable and the maker's sidecar executables.
//
// Each search builds its whole candidate list first, then answers the first
// candidate that is a regular file after following links (no execute test).
// Nothing is looked up under the working folder (a terminal opened in a
// downloaded project must not decide which program the runtime start runs):
// empty and relative PATH entries, and an unset, empty or relative HOME, add
// no candidate. Only a caller's explicit override is taken as given.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::runtime_manager {

// The places the searches look, read from the process, or made up by tests.
struct LookupPlaces {
  std::optional<std::string> home;                  // HOME, raw
  std::optional<std::string> path;                  // PATH, raw
  std::optional<std::filesystem::path> executable;  // the running program
  std::optional<std::filesystem::path> resources;   // the shell's resource folder
  std::filesystem::path app_data;                   // the application data folder

  // HOME and PATH of the environment, /proc/self/exe, its folder as the
  // resource folder (the shell serves resources from there), app_data_dir().
  static LookupPlaces current();
};

// The first path of the list that is a regular file after following
// symbolic links; nothing when none is. Errors fail the candidate.
std::optional<std::filesystem::path> first_existing_path(
    const std::vector<std::filesystem::path>& candidates);

// In order: the managed executable (data root / "bin"), home / ".local/bin",
// /usr/local/bin, /opt/homebrew/bin, /opt/kavorent/bin, resources / "bin",
// then every absolute PATH entry; each joined with "kavorent-runtime".
// The data root comes from `places.home` like runtime_data_dir().
std::vector<std::filesystem::path> runtime_binary_candidates(const LookupPlaces& places);

// first_existing_path of runtime_binary_candidates(LookupPlaces::current()).
std::optional<std::filesystem::path> find_runtime_binary();

// The override first, then folder-major over the folders: the executable's
// folder, resources, resources/"bin", resources/"binaries", app_data /
// "components", the extra folders, home / ".local/bin", /usr/local/bin,
// /opt/homebrew/bin; in each folder `name`, then
// `name`-x86_64-unknown-linux-gnu.
std::vector<std::filesystem::path> sidecar_candidates(
    const LookupPlaces& places, std::string_view name,
    const std::optional<std::filesystem::path>& override_path,
    const std::vector<std::filesystem::path>& extra_dirs);

// The first regular file among sidecar_candidates; else the tool lookup
// (platform::find_tool) for the bare name when that gives an absolute path.
std::optional<std::filesystem::path> find_sidecar_binary(
    std::string_view name, const std::optional<std::filesystem::path>& override_path,
    const std::vector<std::filesystem::path>& extra_dirs);
std::optional<std::filesystem::path> find_sidecar_binary(
    const LookupPlaces& places, std::string_view name,
    const std::optional<std::filesystem::path>& override_path,
    const std::vector<std::filesystem::path>& extra_dirs);

}  // namespace zendrik::runtime_manager
