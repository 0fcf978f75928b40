// The folder choosers through the command table with a fake Dialogs.
#include <gtest/gtest.h>

#include "runtime_app.h"
#include "runtime_manager/folder_commands.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

// Drives the folder choosers through a RuntimeApp's command table with faked dialogs, so a test
// can check both the command's answer and the title and start folder the dialog received. HOME is
// pinned first because the default start folder and a leading "~" both resolve against it. The
// last two tests bypass the table and call CancellingDialogs and runtime_manager_open_folder
// directly.
TEST(FolderCommands, ChoosersShowTitleAndStartFolder) {
  test::ScopedEnv home("HOME", "/home/u");
  struct Row {
    const char* command;
    const char* args;
    const char* title;
    const char* start;
  } rows[] = {
      {"runtime_manager_choose_models_dir", "{}", "Выберите папку моделей",
       "/home/u/.kavorent/models"},
      {"runtime_manager_choose_models_dir", R"({"payload":{"modelsDir":"/ignored"}})",
       "Выберите папку моделей", "/home/u/.kavorent/models"},
      {"runtime_manager_choose_import_dir", R"({"payload":{}})",
       "Выберите папку для импорта моделей", "/home/u/.kavorent/models"},
      {"runtime_manager_choose_import_dir", R"({"payload":{"modelsDir":"   "}})",
       "Выберите папку для импорта моделей", "/home/u/.kavorent/models"},
      {"runtime_manager_choose_import_dir", R"({"payload":{"modelsDir":" ~/llm "}})",
       "Выберите папку для импорта моделей", "/home/u/llm"},
      {"runtime_manager_choose_import_dir", R"({"payload":{"modelsDir":"/srv/models"}})",
       "Выберите папку для импорта моделей", "/srv/models"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args);
    // A fresh app for each pass keeps the count of shown dialogs at one.
    for (const bool cancel : {false, true}) {
      test::RuntimeApp app;
      // The byte 0xff is not valid UTF-8, so the expected answer holds U+FFFD (EF BF BD) in its
      // place. Leaving the answer unset plays the user's cancel.
      if (!cancel) app.fake_dialogs().answer = std::filesystem::path("/picked/\xff");
      auto answer = app.call(row.command, row.args);
      ASSERT_TRUE(answer.ok) << answer.value;
      // Cancel answers the empty text; a choice comes back as UTF-8 text.
      EXPECT_EQ(answer.value, boost::json::value(cancel ? "" : "/picked/\xEF\xBF\xBD"));
      ASSERT_EQ(app.fake_dialogs().shown.size(), 1u);
      EXPECT_EQ(app.fake_dialogs().shown[0].title, row.title);
      EXPECT_EQ(app.fake_dialogs().shown[0].start_folder, std::filesystem::path(row.start));
    }
  }
}

TEST(FolderCommands, NullPayloadIsRefusedBeforeAnyDialog) {
  test::RuntimeApp app;
  auto answer = app.call("runtime_manager_choose_import_dir", R"({"payload":null})");
  EXPECT_FALSE(answer.ok);
  // The refusal has to come before the dialog, not after the user has already picked a folder.
  EXPECT_TRUE(app.fake_dialogs().shown.empty());
}

TEST(FolderCommands, AHandleWithoutWindowCancels) {
  CancellingDialogs none;
  EXPECT_EQ(none.choose_folder("t", "/"), std::nullopt);
}

TEST(FolderCommands, OpenFolderFailsWhenTheDataRootCannotBeMade) {
  test::TempDir temp;
  const auto file = temp.write("not-a-folder", "x");
  // HOME names a plain file, so no folder can be created below it and the system error ENOTDIR
  // supplies the text.
  test::ScopedEnv home("HOME", file.string());
  auto answer = runtime_manager_open_folder();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Not a directory");
}

}  // namespace
}  // namespace zendrik::runtime_manager
