// The status body with the runtime files present and absent.
#include "agent_kernel/status.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/json.h"
#include "support/temp_dir.h"

namespace zendrik::agent_kernel {
namespace {

// Pins the exact status JSON that status_body gives for what assets_for finds, and the error
// diagnostics return when there is no log folder. The first test changes one temporary folder step
// by step, so its checks depend on their order.
TEST(KernelStatus, FollowsTheRuntimeFiles) {
  test::TempDir dir;
  const auto exe = dir.write("app/zendrik-desktop", "");
  const auto resources = dir.path() / "app";
  // Looks the files up anew on each call, so every check sees the folder as it is then.
  auto status = [&] { return to_sorted_json(status_body(assets_for(exe, resources))); };
  const std::string missing =
      R"({"available":false,"engine":"zendrik-kernel-v1","reason":"Kernel runtime is missing from this installation; reinstall the app"})";
  EXPECT_EQ(status(), missing);
  dir.write("app/zendrik-agent-node", "#!/bin/sh\n");
  EXPECT_EQ(status(), missing);  // the script is still missing
  dir.write("app/agent-kernel/service.mjs", "");
  EXPECT_EQ(
      status(),
      R"({"available":true,"background":true,"engine":"zendrik-kernel-v1","protocolVersion":4})");
  std::filesystem::remove(resources / "zendrik-agent-node");
  std::filesystem::create_directory(resources / "zendrik-agent-node");  // not a regular file
  EXPECT_EQ(status(), missing);
  // An empty executable path has its own reason, even with a resources folder given.
  EXPECT_EQ(
      to_sorted_json(status_body(assets_for("", resources))),
      R"({"available":false,"engine":"zendrik-kernel-v1","reason":"Kernel installation unavailable"})");
}

TEST(KernelStatus, DiagnosticsWithoutALogFolderAreNotRecorded) {
  model_call_log::LogState log;
  // No folder has to surface as an error value.
  log.folder = [] { return std::optional<std::filesystem::path>(); };
  EXPECT_EQ(agent_kernel_diagnostics(log, boost::json::value(nullptr)).error(),
            "Model diagnostics unavailable");
}

}  // namespace
}  // namespace zendrik::agent_kernel
