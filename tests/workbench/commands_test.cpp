// The workbench's commands through the command table, as the interface calls
// them: argument names and types, answers and refusals.
#include <gtest/gtest.h>

#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "support/project_tree.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "workbench/commands.h"
#include "workbench/read_file.h"

namespace zendrik::workbench {
namespace {

class WorkbenchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_command_table(builtin_catalogue_text(), register_commands);
    ASSERT_TRUE(built) << built.error();
    table_ = std::move(*built);
  }
  Answer call(std::string_view name, const std::string& args) {
    return test::dispatch_once(*table_, app_, name, args);
  }
  std::string project() const { return to_json_string(tree_.root().string()); }

  test::ProjectTree tree_;
  StateRegistry states_;
  HeadlessApp app_{states_};
  std::unique_ptr<CommandTable> table_;
};

TEST_F(WorkbenchCommands, AnswerAsTheInterfaceExpects) {
  Answer listed = call("project_list_dir", R"({"path":)" + project() + R"(,"relative":"src"})");
  ASSERT_TRUE(listed.ok) << to_json(listed.value);
  EXPECT_EQ(to_json(listed.value),
            R"([{"dir":false,"name":"main.cpp","path":"src/main.cpp","size":14}])");

  Answer made = call("project_make_dir", R"({"path":)" + project() + R"(,"relative":"a/b"})");
  ASSERT_TRUE(made.ok) << to_json(made.value);
  EXPECT_EQ(made.value.at("path"), "a/b");

  Answer read =
      call("project_read_file",
           R"({"path":)" + project() + R"(,"relative":"Документы/заметка.txt","startLine":1})");
  ASSERT_TRUE(read.ok) << to_json(read.value);
  EXPECT_EQ(read.value.at("content"), "     1\tпривет");

  Answer negative = call("project_read_file", R"({"path":)" + project() +
                                                  R"(,"relative":"src/main.cpp","startLine":-1})");
  EXPECT_FALSE(negative.ok);
  Answer zero = call("project_read_file",
                     R"({"path":)" + project() + R"(,"relative":"src/main.cpp","lineCount":0})");
  EXPECT_FALSE(zero.ok);
  EXPECT_EQ(zero.value.as_string(), kLineCountZero);

  test::TempDir home;
  test::ScopedEnv env("HOME", home.path().string());
  Answer documents = call("documents_folder", "{}");
  ASSERT_TRUE(documents.ok) << to_json(documents.value);
  EXPECT_EQ(documents.value.as_string(), (home.path() / "Zendrik").string());

  const std::string target = to_json_string((home.path() / "new").string());
  Answer folder = call("filesystem_make_dir", R"({"path":)" + target + "}");
  ASSERT_TRUE(folder.ok) << to_json(folder.value);
  EXPECT_EQ(folder.value.at("created"), true);
}

TEST_F(WorkbenchCommands, BytesGoThereAndBackAsBase64) {
  Answer written = call("project_write_bytes",
                        R"({"path":)" + project() + R"(,"relative":"a/b.bin","base64":"AP8="})");
  ASSERT_TRUE(written.ok) << to_json(written.value);
  EXPECT_EQ(written.value.at("bytes"), 2);
  Answer read = call("project_read_bytes", R"({"path":)" + project() + R"(,"relative":"a/b.bin"})");
  ASSERT_TRUE(read.ok) << to_json(read.value);
  EXPECT_EQ(read.value.at("base64"), "AP8=");
  Answer corrupt = call("project_write_bytes", R"({"path":"","relative":"","base64":"AP8"})");
  EXPECT_FALSE(corrupt.ok);
  EXPECT_EQ(corrupt.value, "повреждённые данные файла");
}

TEST_F(WorkbenchCommands, InstructionsAndChatWorkspaceAnswerNullTextAndPath) {
  Answer none = call("project_instructions_read", R"({"path":)" + project() + "}");
  ASSERT_TRUE(none.ok) << to_json(none.value);
  EXPECT_TRUE(none.value.is_null());
  tree_.write("AGENTS.md", "rules\n");
  Answer text = call("project_instructions_read", R"({"path":)" + project() + "}");
  ASSERT_TRUE(text.ok) << to_json(text.value);
  EXPECT_EQ(text.value, "rules\n");

  test::TempDir data;
  test::ScopedEnv env("XDG_DATA_HOME", (data.path() / "new" / "share").string());
  Answer made = call("chat_workspace_ensure", R"({"account":"acc","chatId":"chat"})");
  ASSERT_TRUE(made.ok) << to_json(made.value);
  const std::filesystem::path files(std::string(made.value.as_string()));
  EXPECT_EQ(files.parent_path().parent_path().parent_path().parent_path(),
            data.path() / "new" / "share" / "com.zendrik.desktop");
  EXPECT_TRUE(std::filesystem::is_directory(files));
  Answer blank = call("chat_workspace_ensure", R"({"account":" ","chatId":"chat"})");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value, "Invalid chat workspace identity");
}

}  // namespace
}  // namespace zendrik::workbench
