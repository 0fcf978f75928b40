// The start-failure classifiers and the worker's name beside a runtime.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "lib/json.h"
#include "runtime_manager/start_failure.h"

namespace zendrik::runtime_manager {
namespace {

namespace json = boost::json;

TEST(StartFailureClassifier, VulkanLogFailure) {
  struct Case {
    const char* first;
    const char* second;
    bool vulkan;
  };
  const Case cases[] = {
      {"", "VK_ERROR_INCOMPATIBLE_DRIVER", true},
      {"Failed To Initialize Vulkan", "", true},
      {"exit status: 3221225781", "", true},
      {"", "libvulkan.so.1: cannot open shared object file: No such file or directory", true},
      {"", "model file /m/a.gguf not found", false},
      // The library and the phrase may come from the two texts.
      {"libggml-vulkan", "Failed to load", true},
      // Joined with a line feed: a phrase split across the two is no phrase.
      {"could not", "load libvulkan.so", false},
      {"LIBVULKAN.SO is Missing", "", true},
      {"vulkan device lost", "", false},
      {"", "", false},
      // Only ASCII letters are lower-cased: a Cyrillic "К" stays what it is.
      {"failed to initialize vulkan", "", true},
      {"failed to initialize vulКan", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vulkan_log_failure(c.first, c.second), c.vulkan) << c.first << " | " << c.second;
  }
}

TEST(StartFailureClassifier, VulkanFailureReadsStartStageChecksOnly) {
  const std::string vulkan_logs =
      R"("startup_logs":{"worker":"libvulkan.so.1: cannot open shared object file"})";
  struct Case {
    std::string report;
    bool vulkan;
  };
  const Case cases[] = {
      {R"({"checks":[{"name":"worker_start","status":"fail","code":"worker_exited"}],)" +
           vulkan_logs + "}",
       true},
      {R"({"checks":[{"name":"worker_start","status":"fail","code":"worker_exited"}],)"
       R"("startup_logs":{"worker":"out of memory"}})",
       false},
      {R"({"checks":[{"name":"worker_start","status":"fail","code":"native_access_violation"}]})",
       true},
      {R"({"checks":[{"name":"worker_start","status":"FAIL","code":"native_access_violation"}]})",
       false},
      {R"({"checks":[{"name":"model_load","status":"fail","code":"native_access_violation"}]})",
       false},
      {R"({"checks":[{"name":"host_http","status":"fail","code":"timeout"}],)" + vulkan_logs + "}",
       false},
      {R"({"checks":{"name":"host_start"}})", false},
      {R"({"startup_logs":{}})", false},
      {R"([1,2])", false},
      // A later check can still decide after an earlier one does not.
      {R"({"checks":[{"name":"host_start","status":"fail","code":"host_exited"},)"
       R"({"name":"native_backend","status":"fail","code":"native_dependency_missing"}]})",
       true},
      // Values are joined with a line feed: no marker runs across two.
      {R"({"checks":[{"name":"host_start","status":"fail","code":"host_exited"}],)"
       R"("startup_logs":{"b":"initialize vulkan","a":"failed to"}})",
       false},
      // Non-string log values are left out; a log value alone passes.
      {R"({"checks":[{"name":"host_start","status":"fail","code":"host_start_failed"}],)"
       R"("startup_logs":{"a":5,"b":"VK_ERROR_INITIALIZATION_FAILED"}})",
       true},
  };
  for (const auto& c : cases) {
    auto report = parse_json(c.report);
    ASSERT_TRUE(report) << c.report;
    EXPECT_EQ(vulkan_failure(*report), c.vulkan) << c.report;
  }
}

TEST(StartFailureClassifier, PairedWorkerPath) {
  struct Case {
    const char* runtime;
    const char* worker;
  };
  const Case cases[] = {
      {"/opt/k/kavorent-runtime", "/opt/k/kavorent-worker"},
      {"/opt/k/kavorent-runtime-x86_64-unknown-linux-gnu",
       "/opt/k/kavorent-worker-x86_64-unknown-linux-gnu"},
      {"/opt/k/kavorent-runtime.kavorent-runtime", "/opt/k/kavorent-worker.kavorent-runtime"},
      {"/opt/k/runtime", "/opt/k/kavorent-worker"},
      {"/opt/k/my-kavorent-runtime", "/opt/k/kavorent-worker"},
      {"kavorent-runtime", "kavorent-worker"},
      {"/opt/k/", "/opt/k/kavorent-worker"},
      {"/opt/k/kavorent-runtime\xff", "/opt/k/kavorent-worker"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paired_worker_path(c.runtime), std::filesystem::path(c.worker)) << c.runtime;
  }
}

}  // namespace
}  // namespace zendrik::runtime_manager
