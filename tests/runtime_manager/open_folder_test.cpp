// runtime_manager_open_folder creates the data root and hands it to the
// desktop's default application (a recorder set up for this test).
#include <gtest/gtest.h>

#include <filesystem>
#include <list>

#include "runtime_app.h"
#include "support/opener_recorder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

TEST(OpenFolder, CreatesTheDataRootAndOpensIt) {
  test::TempDir root;
  const auto home = root.path() / "home";
  std::filesystem::create_directories(home);
  test::OpenerRecorder recorder(root.path());
  std::list<test::ScopedEnv> env;
  env.emplace_back("HOME", home.string());
  for (const auto& [name, value] : recorder.environment()) env.emplace_back(name, value);

  test::RuntimeApp app;
  auto answer = app.call("runtime_manager_open_folder", "{}");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, boost::json::value((home / ".kavorent").string()));
  EXPECT_TRUE(std::filesystem::is_directory(home / ".kavorent"));
  const auto received = recorder.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  // GIO hands a local folder to a %u handler as its path (file:// otherwise).
  const std::string folder = (home / ".kavorent").string();
  EXPECT_TRUE(received[0] == folder || received[0] == "file://" + folder) << received[0];

  // A second call finds the folder there and opens it again.
  EXPECT_TRUE(app.call("runtime_manager_open_folder", "{}").ok);
  EXPECT_EQ(recorder.wait_for(2).size(), 2u);
}

}  // namespace
}  // namespace zendrik::runtime_manager
