#include "runtime_manager/start_failure.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "platform/text.h"

namespace zendrik::runtime_manager {

namespace {

namespace json = boost::json;

constexpr std::array<std::string_view, 6> kDirectMarkers{
    "0xc0000135",
    "3221225781",
    "vk_error_incompatible_driver",
    "vk_error_initialization_failed",
    "failed to initialize vulkan",
    "failed to create vulkan",
};
constexpr std::array<std::string_view, 3> kVulkanLibraries{"vulkan-1.dll", "libvulkan.so",
                                                           "libggml-vulkan"};
constexpr std::array<std::string_view, 6> kLoadFailures{
    "cannot open shared object",
    "not found",
    "missing",
    "could not load",
    "unable to load",
    "failed to load",
};
constexpr std::array<std::string_view, 5> kStartStages{"host_http", "host_start", "worker_start",
                                                       "worker_connect", "native_backend"};
constexpr std::array<std::string_view, 4> kVulkanCodes{
    "native_binary_invalid", "native_access_violation", "native_dependency_missing",
    "worker_native_init_failed"};
constexpr std::array<std::string_view, 4> kCodesNeedingLogs{
    "host_exited", "worker_exited", "host_start_failed", "worker_start_failed"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

std::string_view string_member(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_string() ? std::string_view(value->get_string())
                                                : std::string_view();
}

// The string values of `startup_logs` joined with "\n", in byte order of
// their keys (Boost.JSON keeps insertion order, so they are sorted here).
std::string startup_log_text(const json::object& report) {
  const auto* logs = report.if_contains("startup_logs");
  if (logs == nullptr || !logs->is_object()) return {};
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  for (const auto& entry : logs->get_object()) {
    if (entry.value().is_string()) entries.emplace_back(entry.key(), entry.value().get_string());
  }
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += '\n';
    text += entries[i].second;
  }
  return text;
}

}  // namespace

bool vulkan_log_failure(std::string_view first, std::string_view second) {
  std::string text;
  text.reserve(first.size() + 1 + second.size());
  text.append(first);
  text += '\n';
  text.append(second);
  for (char& c : text) c = platform::ascii_lower(c);
  if (contains_any(text, kDirectMarkers)) return true;
  return contains_any(text, kVulkanLibraries) && contains_any(text, kLoadFailures);
}

bool vulkan_failure(const json::value& report) {
  const auto* object = report.if_object();
  if (object == nullptr) return false;
  const auto* checks = object->if_contains("checks");
  if (checks == nullptr || !checks->is_array()) return false;
  const std::string logs = startup_log_text(*object);
  for (const auto& check : checks->get_array()) {
    const auto* fields = check.if_object();
    if (fields == nullptr) continue;
    const auto* status = fields->if_contains("status");
    if (status == nullptr || !status->is_string() || status->get_string() != "fail") continue;
    if (!one_of(string_member(*fields, "name"), kStartStages)) continue;
    const std::string_view code = string_member(*fields, "code");
    if (one_of(code, kVulkanCodes)) return true;
    if (one_of(code, kCodesNeedingLogs) && vulkan_log_failure("", logs)) return true;
  }
  return false;
}

std::filesystem::path paired_worker_path(const std::filesystem::path& runtime) {
  constexpr std::string_view kRuntimeName = "kavorent-runtime";
  const std::string name = runtime.filename().native();
  std::string worker = "kavorent-worker";
  if (platform::is_valid_utf8(name) && name.starts_with(kRuntimeName)) {
    worker = name;
    worker.replace(0, kRuntimeName.size(), "kavorent-worker");
  }
  if (!runtime.has_filename()) return runtime / worker;
  return runtime.parent_path() / worker;
}

}  // namespace zendrik::runtime_manager
