// The runtime's folders and the folder comparison key.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/json.h"
#include "runtime_manager/paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;

TEST(RuntimeFolders, DataRootAndManagedFilesFollowHome) {
  {
    test::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(platform::runtime_data_dir(), fs::path("/home/u/.kavorent"));
    EXPECT_EQ(managed_runtime_binary_path(), fs::path("/home/u/.kavorent/bin/kavorent-runtime"));
    EXPECT_EQ(managed_worker_binary_path(), fs::path("/home/u/.kavorent/bin/kavorent-worker"));
    EXPECT_EQ(installed_record_path(), fs::path("/home/u/.kavorent/bin/runtime-version.json"));
  }
  for (std::optional<std::string> value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    test::ScopedEnv home("HOME", value);
    EXPECT_EQ(platform::runtime_data_dir(), fs::path("./.kavorent"));
  }
}

TEST(RuntimeFolders, ModelsFolder) {
  test::ScopedEnv home("HOME", "/home/u");
  struct Row {
    std::optional<std::string> option;
    fs::path expected;
  } rows[] = {
      {std::nullopt, "/home/u/.kavorent/models"},
      {"  \t ", "/home/u/.kavorent/models"},
      {"\u00a0 ~/m \n", "/home/u/m"},
      {"~", "/home/u"},
      {"~bob/m", "~bob/m"},
      {" /srv/models/ ", "/srv/models/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.option.value_or("(absent)"));
    EXPECT_EQ(runtime_models_dir(row.option), row.expected);
  }
}

TEST(RuntimeFolders, SystemModelsFolder) {
  struct Row {
    const char* system;
    std::optional<std::string> expected;
  } rows[] = {
      {R"({"models_dir":"  /srv/m  "})", "/srv/m"},
      {R"({"models_dir":"   "})", std::nullopt},
      {R"({"models_dir":5})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.system);
    EXPECT_EQ(runtime_system_models_dir(parse_json(row.system).value()), row.expected);
  }
}

TEST(NormalizedDirKey, SameFolderSameKey) {
  test::TempDir temp;
  const fs::path real = fs::canonical(temp.path());
  fs::create_directories(real / "models");
  fs::create_directory_symlink(real / "models", real / "link");

  EXPECT_EQ(normalized_dir_key(real / "models"), (real / "models").string());
  EXPECT_EQ(normalized_dir_key(real.string() + "/models/"), normalized_dir_key(real / "models"));
  EXPECT_EQ(normalized_dir_key(real / "link"), normalized_dir_key(real / "models"));
  EXPECT_EQ(normalized_dir_key(real / "models/../models/."), (real / "models").string());
  EXPECT_EQ(normalized_dir_key("/"), "/");
  EXPECT_EQ(normalized_dir_key("no/such/folder///"), "no/such/folder");
  EXPECT_EQ(normalized_dir_key("\\\\?\\no\\such\\"), "no\\such");
  EXPECT_EQ(normalized_dir_key("Mixed/Case"), "Mixed/Case");
  EXPECT_EQ(normalized_dir_key(std::string("no/\xff/x")), "no/\xEF\xBF\xBD/x");
}

}  // namespace
}  // namespace zendrik::runtime_manager
