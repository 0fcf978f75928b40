/*
 * Checks that the log folder sits in "logs" below the shell's data folder, with the same fallback
 * for an empty or relative XDG_DATA_HOME.
 */
#include "platform/folders.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

namespace zendrik::platform {
namespace {

TEST(LogDir, ShellDataFolderPlusLogs) {
  struct Row {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    const char* expected;
  } rows[] = {
      {"/data/xdg", "/home/u", "/data/xdg/com.zendrik.desktop/logs"},
      {std::nullopt, "/home/u", "/home/u/.local/share/com.zendrik.desktop/logs"},
      {"", "/home/u", "/home/u/.local/share/com.zendrik.desktop/logs"},
      {"relative/data", "/home/u", "/home/u/.local/share/com.zendrik.desktop/logs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    test::ScopedEnv xdg("XDG_DATA_HOME", row.xdg_data_home);
    test::ScopedEnv home("HOME", row.home);
    EXPECT_EQ(log_dir(), std::filesystem::path(row.expected));
    // Both functions must name the same folder; this one returns an optional, so a missing value
    // fails as well.
    EXPECT_EQ(shell_log_dir(), std::optional(std::filesystem::path(row.expected)));
  }
}

}  // namespace
}  // namespace zendrik::platform
