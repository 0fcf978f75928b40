#include "runtime_manager/lookup.h"

#include <system_error>

#include "platform/env.h"
#include "platform/folders.h"
#include "platform/user_path.h"

namespace zendrik::runtime_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRuntimeName = "kavorent-runtime";
constexpr std::string_view kTargetSuffix = "-x86_64-unknown-linux-gnu";

// HOME as the searches use it; nothing when it is unset, empty or relative
// (a relative home would put candidates under the working folder).
std::optional<fs::path> absolute_home(const LookupPlaces& places) {
  if (!places.home || places.home->empty()) return std::nullopt;
  fs::path home(*places.home);
  if (!home.is_absolute()) return std::nullopt;
  return home;
}

void add_absolute(std::vector<fs::path>& out, fs::path candidate) {
  if (candidate.is_absolute()) out.push_back(std::move(candidate));
}

}  // namespace

LookupPlaces LookupPlaces::current() {
  LookupPlaces places;
  places.home = platform::env_raw("HOME");
  places.path = platform::env_raw("PATH");
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (!error && !exe.empty()) {
    places.executable = exe;
    if (exe.has_parent_path()) places.resources = exe.parent_path();
  }
  places.app_data = platform::app_data_dir();
  return places;
}

std::optional<fs::path> first_existing_path(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && !error) return candidate;
  }
  return std::nullopt;
}

std::vector<fs::path> runtime_binary_candidates(const LookupPlaces& places) {
  std::vector<fs::path> out;
  const auto home = absolute_home(places);
  if (home) {
    add_absolute(out, *home / ".kavorent" / "bin" / kRuntimeName);
    add_absolute(out, *home / ".local/bin" / kRuntimeName);
  }
  for (const char* folder : {"/usr/local/bin", "/opt/homebrew/bin", "/opt/kavorent/bin"})
    out.push_back(fs::path(folder) / kRuntimeName);
  if (places.resources) add_absolute(out, *places.resources / "bin" / kRuntimeName);
  if (places.path) {
    std::string_view rest = *places.path;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) add_absolute(out, fs::path(entry) / kRuntimeName);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return out;
}

std::optional<fs::path> find_runtime_binary() {
  return first_existing_path(runtime_binary_candidates(LookupPlaces::current()));
}

std::vector<fs::path> sidecar_candidates(const LookupPlaces& places, std::string_view name,
                                         const std::optional<fs::path>& override_path,
                                         const std::vector<fs::path>& extra_dirs) {
  std::vector<fs::path> folders;
  if (places.executable && places.executable->has_parent_path())
    folders.push_back(places.executable->parent_path());
  if (places.resources) {
    folders.push_back(*places.resources);
    folders.push_back(*places.resources / "bin");
    folders.push_back(*places.resources / "binaries");
  }
  folders.push_back(places.app_data / "components");
  folders.insert(folders.end(), extra_dirs.begin(), extra_dirs.end());
  if (const auto home = absolute_home(places)) folders.push_back(*home / ".local/bin");
  folders.emplace_back("/usr/local/bin");
  folders.emplace_back("/opt/homebrew/bin");

  const std::string plain(name);
  const std::string suffixed = plain + std::string(kTargetSuffix);
  std::vector<fs::path> out;
  // The caller's override is taken as given: it names the program itself.
  if (override_path) out.push_back(*override_path);
  for (const fs::path& folder : folders) {
    add_absolute(out, folder / plain);
    add_absolute(out, folder / suffixed);
  }
  return out;
}

std::optional<fs::path> find_sidecar_binary(const LookupPlaces& places, std::string_view name,
                                            const std::optional<fs::path>& override_path,
                                            const std::vector<fs::path>& extra_dirs) {
  if (auto found = first_existing_path(sidecar_candidates(places, name, override_path, extra_dirs)))
    return found;
  auto tool = platform::find_tool(name);
  if (tool && tool->is_absolute()) return tool;
  return std::nullopt;
}

std::optional<fs::path> find_sidecar_binary(std::string_view name,
                                            const std::optional<fs::path>& override_path,
                                            const std::vector<fs::path>& extra_dirs) {
  return find_sidecar_binary(LookupPlaces::current(), name, override_path, extra_dirs);
}

}  // namespace zendrik::runtime_manager
