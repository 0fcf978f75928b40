// Start-failure classifiers and the worker's name beside a runtime. Pure
// functions, shared by the runtime start and the runtime doctor.
#pragma once

#include <filesystem>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace zendrik::runtime_manager {

// True when the two texts, joined with "\n" and lower-cased (ASCII A-Z
// only), hold a direct Vulkan marker, or a Vulkan library name together
// with a loading-failure phrase anywhere in the joined text.
bool vulkan_log_failure(std::string_view first, std::string_view second);

// True when a doctor report holds a check of a start stage ("host_http",
// "host_start", "worker_start", "worker_connect", "native_backend") whose
// status is exactly "fail" and whose code is a Vulkan failure by itself, or
// one that needs the startup logs (the string values of `startup_logs`,
// joined with "\n" in byte order of their keys) to pass vulkan_log_failure.
bool vulkan_failure(const boost::json::value& report);

// The worker beside a runtime executable: a file name that is valid UTF-8
// and begins with "kavorent-runtime" has its first "kavorent-runtime"
// replaced by "kavorent-worker" (a suffix stays); any other name gives
// "kavorent-worker". A path without a file name gets the name appended.
std::filesystem::path paired_worker_path(const std::filesystem::path& runtime);

}  // namespace zendrik::runtime_manager
