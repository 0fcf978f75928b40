// Documents and folders handed to the desktop, with its default applications
// replaced by the opener recorder, and the project folder chooser with a fake
// dialog. Handlers start on their own: only what arrived is compared.
#include <list>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/dialogs.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "support/opener_recorder.h"
#include "support/project_tree.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "workbench/commands.h"
#include "workbench/open_files.h"
#include "workbench/paths.h"

namespace zendrik::workbench {
namespace {

namespace fs = std::filesystem;

// Overrides only the folder chooser; the other dialogs keep the base class's behaviour. The test
// sets the answer before the call and reads from shown what the command asked for.
class RecordingDialogs final : public CancellingDialogs {
 public:
  std::optional<fs::path> answer;  // nothing: the user cancels
  std::vector<std::pair<std::string, fs::path>> shown;

  std::optional<fs::path> choose_folder(std::string_view title,
                                        const fs::path& start_folder) override {
    // The title arrives as a view that may not outlive the call, so a copy is kept.
    shown.emplace_back(std::string(title), start_folder);
    return answer;
  }
};

// The application handle the commands run against. It serves as its own event sink, inherited
// privately so that callers get it only through events(), and it drops every event.
class DialogApp final : public AppHandle, private EventSink {
 public:
  StateRegistry& states() override { return states_; }
  EventSink& events() override { return *this; }
  void request_exit(int) override {}
  Dialogs& dialogs() override { return dialogs_; }

  RecordingDialogs dialogs_;

 private:
  void emit(std::string_view, const boost::json::value&) override {}
  StateRegistry states_;
};

std::vector<std::string> recorder_types() {
  auto types = test::OpenerRecorder::default_types();
  for (auto& type : test::OpenerRecorder::document_types()) types.push_back(std::move(type));
  return types;
}

class OpenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_command_table(builtin_catalogue_text(), register_commands);
    ASSERT_TRUE(built) << built.error();
    table_ = std::move(*built);
    // Googletest runs SetUp and the test body on the same thread, so the commands called from a
    // test count as running on the main thread.
    table_->set_main_thread(std::this_thread::get_id());
    recorder_.emplace(dir_.path(), std::nullopt, recorder_types(), true);
    // The recorder's variables stay set for the whole test and are undone when env_ is destroyed.
    // A list builds each guard in place and never moves it.
    for (const auto& [name, value] : recorder_->environment()) env_.emplace_back(name, value);
  }

  Answer call(std::string_view name, const std::string& args) {
    return test::dispatch_once(*table_, app_, name, args);
  }
  // to_json_string quotes and escapes both values, so even a name holding a NUL reaches the
  // command whole. For "a.pdf" the arguments are {"path":"<root>","relative":"a.pdf"}.
  Answer open(std::string_view relative) {
    return call("project_open_file", R"({"path":)" + to_json_string(tree_.root().string()) +
                                         R"(,"relative":)" + to_json_string(std::string(relative)) +
                                         "}");
  }
  Answer reveal(const std::string& path) {
    return call("project_reveal", R"({"path":)" + to_json_string(path) + "}");
  }

  // Members are destroyed in reverse order, so the recorder goes before the environment guards,
  // and dir_, whose path it was given, goes last.
  test::TempDir dir_;
  test::ProjectTree tree_;
  std::list<test::ScopedEnv> env_;
  std::optional<test::OpenerRecorder> recorder_;
  DialogApp app_;
  std::unique_ptr<CommandTable> table_;
};

TEST_F(OpenFiles, AnOpenableDocumentReachesTheDefaultApplicationAsAFileUri) {
  tree_.write("Отчёты/report.PDF", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
  Answer opened = open("Отчёты/report.PDF");
  ASSERT_TRUE(opened.ok) << to_json(opened.value);
  EXPECT_EQ(opened.value, true);
  // Each byte of the Cyrillic folder name is percent-encoded, two per letter: "О" is D0 9E and
  // becomes %D0%9E. Slashes and ASCII letters stay as they are, and so does the capital extension.
  const std::string uri =
      "file://" + tree_.root().string() + "/%D0%9E%D1%82%D1%87%D1%91%D1%82%D1%8B/report.PDF";
  // The command answers without waiting for the application to start, so the test waits until one
  // URI has arrived.
  EXPECT_THAT(recorder_->wait_for(1), ::testing::ElementsAre(uri));
}

TEST_F(OpenFiles, RefusesWhatIsNoOpenableDocumentOfTheProject) {
  tree_.write("archive.tar.gz", "\x1f\x8b");
  tree_.write("notes.txt", "notes");
  tree_.write("README", "readme");
  tree_.write(".bashrc", "rc");
  tree_.write("sheet.", "dot");
  fs::create_directory(tree_.root() / "folder.pdf");
  tree_.write("../outside/away.pdf", "%PDF-1.4\n");
  // Link and target both have an openable name, so only the target's place outside the project can
  // cause the refusal.
  tree_.link("away.pdf", tree_.outside() / "away.pdf");
  tree_.link("gone.pdf", "missing.pdf");
  tree_.link("disguised.pdf", "notes.txt");
  // The texts show how far each path gets. Empty, absolute and climbing paths are refused by their
  // form, even where a NUL stands before the "..". The others are looked up: a dangling link or a
  // name with a NUL is not found, and a folder is refused despite its .pdf name. The lengths 7 and
  // 11 keep the bytes after the NUL.
  const struct {
    std::string relative;
    std::string_view text;
  } cases[] = {
      {"archive.tar.gz", kOpenUnsupported},
      {"notes.txt", kOpenUnsupported},
      {"README", kOpenUnsupported},
      {".bashrc", kOpenUnsupported},
      {"sheet.", kOpenUnsupported},
      {"disguised.pdf", kOpenUnsupported},  // the name that counts is the resolved one
      {"missing.pdf", kOpenNotFound},
      {"gone.pdf", kOpenNotFound},
      {std::string("a.pdf\0x", 7), kOpenNotFound},
      {"folder.pdf", kOpenNotInProject},
      {"away.pdf", kOpenNotInProject},
      {"", kOutsideProject},
      {"../x", kOutsideProject},
      {"docs/../../outside/away.pdf", kOutsideProject},
      {"/etc/passwd", kOutsideProject},
      {std::string("x\0/../a.pdf", 11), kOutsideProject},
  };
  for (const auto& row : cases) {
    Answer refused = open(row.relative);
    EXPECT_FALSE(refused.ok) << row.relative;
    EXPECT_EQ(to_json(refused.value), to_json_string(std::string(row.text))) << row.relative;
  }
  // A relative project folder has its own message, whatever the file name.
  Answer no_project = call("project_open_file", R"({"path":"relative/dir","relative":"a.pdf"})");
  EXPECT_EQ(no_project.value, boost::json::value(kProjectNotAbsolute));
  EXPECT_TRUE(recorder_->received().empty());
}

TEST(OpenableNames, FourteenKindsWhateverTheirLetterCase) {
  // The last dot decides, so "a.b.zip" is a zip. "..pdf" passes because something, if only a dot,
  // stands before that last dot.
  for (std::string_view name :
       {"a.doc", "a.DOCX", "a.odt", "a.Rtf", "a.pdf", "a.xls", "a.xlsx", "a.ods", "a.csv", "a.tsv",
        "a.ppt", "a.pptx", "a.odp", "a.ZIP", "..pdf", "a.b.zip"})
    EXPECT_TRUE(is_openable_name(name)) << name;
  // ".pdf" is a hidden file without an extension, unlike "..pdf" above. The extension must match
  // as a whole: a further letter, a blank, a broken byte or a letter outside ASCII spoils it.
  for (std::string_view name :
       {"a.txt", "pdf", ".pdf", "a.pdf.gz", "a.", "a.pd\xff", "a.pdfx", "a.p df", "a.\xc4\xb0pdf"})
    EXPECT_FALSE(is_openable_name(name)) << name;
}

TEST_F(OpenFiles, RevealShowsAnExistingAbsoluteFolderAndNothingElse) {
  const fs::path folder = tree_.root() / "with blank folder";
  fs::create_directory(folder);
  // Blanks around the path are trimmed while those inside the name are kept, and the latter appear
  // as %20 in the URI.
  Answer shown = reveal(" \t" + folder.string() + " \n");
  ASSERT_TRUE(shown.ok) << to_json(shown.value);
  EXPECT_EQ(shown.value, true);
  EXPECT_THAT(recorder_->wait_for(1),
              ::testing::ElementsAre("file://" + tree_.root().string() + "/with%20blank%20folder"));

  // Relative, missing, empty and blank paths and the path of a file all get the same message, so
  // the caller cannot tell the reasons apart.
  for (const std::string& path :
       {std::string("docs"), (tree_.root() / "docs/readme.md").string(),
        (tree_.root() / "missing").string(), std::string(), std::string("   ")}) {
    Answer refused = reveal(path);
    EXPECT_FALSE(refused.ok) << path;
    EXPECT_EQ(refused.value, boost::json::value(kRevealNotFound)) << path;
  }
  // Still only the folder from the first call: no refusal reached the desktop.
  EXPECT_EQ(recorder_->received().size(), 1u);
}

TEST_F(OpenFiles, TheChooserStartsAtHomeAndAnswersThePickedFolderOrNothing) {
  {
    test::ScopedEnv home("HOME", "/home/someone");
    app_.dialogs_.answer = fs::path("/data/проект");
    Answer chosen = call("project_choose_folder", "{}");
    ASSERT_TRUE(chosen.ok) << to_json(chosen.value);
    EXPECT_EQ(chosen.value, "/data/проект");
  }
  {
    // An empty HOME counts as no home, and the chooser then starts at ".".
    test::ScopedEnv home("HOME", "");
    app_.dialogs_.answer.reset();
    Answer cancelled = call("project_choose_folder", "{}");
    ASSERT_TRUE(cancelled.ok) << to_json(cancelled.value);
    // Cancelling is a success with an empty string, so a caller must check for "" before using the
    // answer as a folder.
    EXPECT_EQ(cancelled.value, "");
  }
  // An ASSERT, because the indexes 0 and 1 below need both entries.
  ASSERT_EQ(app_.dialogs_.shown.size(), 2u);
  for (const auto& [title, start] : app_.dialogs_.shown)
    EXPECT_EQ(title, "Выберите рабочую папку проекта");
  EXPECT_EQ(app_.dialogs_.shown[0].second, fs::path("/home/someone"));
  EXPECT_EQ(app_.dialogs_.shown[1].second, fs::path("."));

  app_.dialogs_.answer = fs::path("/data/bad\xff");
  Answer lossy = call("project_choose_folder", "{}");
  // JSON text must be valid UTF-8, so the stray byte ff is replaced by U+FFFD, the bytes EF BF BD.
  // The answer then no longer names the folder that was picked.
  EXPECT_EQ(lossy.value, "/data/bad\xef\xbf\xbd");
}

TEST_F(OpenFiles, TheChooserStartsInTheCurrentFolderWhenItExists) {
  // The fallback differs from every project path, so the recorded start shows which branch was
  // taken.
  test::ScopedEnv home("HOME", "/home/someone");
  tree_.write("docs/readme.md", "# docs\n");
  const std::string root = tree_.root().string();
  struct Row {
    std::string args;
    fs::path start;
  };
  // The path is used only if, once trimmed, it is absolute and names an existing folder. Null,
  // empty, relative and missing paths and a regular file fall back to HOME without an error.
  const std::vector<Row> rows = {
      {R"({"path":)" + to_json_string(root) + "}", tree_.root()},
      {R"({"path":)" + to_json_string("  " + root + "/docs \n") + "}", tree_.root() / "docs"},
      {R"({"path":null})", "/home/someone"},
      {R"({"path":""})", "/home/someone"},
      {R"({"path":"docs"})", "/home/someone"},
      {R"({"path":)" + to_json_string(root + "/missing") + "}", "/home/someone"},
      {R"({"path":)" + to_json_string(root + "/docs/readme.md") + "}", "/home/someone"},
  };
  for (const auto& row : rows) {
    // Drops the previous row's entry, so the count of 1 and index 0 below belong to this call.
    app_.dialogs_.shown.clear();
    Answer answer = call("project_choose_folder", row.args);
    ASSERT_TRUE(answer.ok) << row.args << ": " << to_json(answer.value);
    ASSERT_EQ(app_.dialogs_.shown.size(), 1u) << row.args;
    EXPECT_EQ(app_.dialogs_.shown[0].second, row.start) << row.args;
  }
}

}  // namespace
}  // namespace zendrik::workbench
