// The exact-fragment edit over real files: its refusals, what it writes,
// and what it leaves alone.
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent_tools/commands.h"
#include "agent_tools/project_files.h"
#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "support/project_tree.h"
#include "support/unprivileged.h"

namespace zendrik::agent_tools {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Reads the raw bytes. A file that cannot be opened gives an empty string, which then fails the
// comparison with the expected content.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ProjectEdit : public ::testing::Test {
 protected:
  // Passes the tree's root as the project. With `all` left false, the old text must occur exactly
  // once.
  std::expected<json::object, std::string> edit(std::string_view relative,
                                                std::string_view old_text,
                                                std::string_view new_text, bool all = false) {
    return project_edit_file(tree_.root().string(), relative, old_text, new_text, all);
  }
  test::ProjectTree tree_;
};

TEST_F(ProjectEdit, RefusalsChangeNothing) {
  tree_.write("t.txt", "one two two\n");
  // The old text "a" does occur in this file; the refusal comes from the byte 0xFF, which is not
  // valid UTF-8.
  tree_.write("bin.dat", "a\xFF");
  // One byte over 2 MiB (2,097,152).
  tree_.write("huge.txt", std::string(2'097'153, 'x'));
  // The first row is one byte over 32 KiB, and the message rounds 32,769 bytes up to 33 KB.
  // "fifo", "src" and "link-out" are not written here; they come with the project tree. The answer
  // for a missing file repeats the path as the caller spelled it, "./" included.
  const struct {
    std::string relative, old_text, new_text;
    std::string refusal;
  } cases[] = {
      {"t.txt", "one", std::string(32'769, 'n'),
       "Слишком большое содержимое за один вызов (33 КБ, лимит 32 КБ). Запиши файл частями: "
       "первый вызов mode=\"overwrite\", следующие — mode=\"append\"."},
      {"t.txt", "two", "2",
       "текст встречается в t.txt 2 раз(а). Возьмите фрагмент длиннее, чтобы он был "
       "единственным, или замените все вхождения."},
      {"t.txt", "three", "3",
       "текст не найден в t.txt. Прочитайте файл заново и скопируйте фрагмент точно, с "
       "пробелами и отступами."},
      {"t.txt", "", "x", "не указан текст, который нужно заменить"},
      {"bin.dat", "a", "b", "файл не текстовый"},
      {"fifo", "a", "b", "файл не текстовый"},
      {"src", "a", "b", "файл не текстовый"},
      {"huge.txt", "x", "y", "файл слишком большой для правки"},
      {"./missing.txt", "a", "b", "файл не найден: ./missing.txt"},
      {"../outside/secret", "secret", "x", "путь вне папки проекта"},
      {"link-out/secret", "secret", "x", "путь вне папки проекта"},
  };
  for (const auto& c : cases) {
    auto answer = edit(c.relative, c.old_text, c.new_text);
    ASSERT_FALSE(answer) << c.relative << " " << c.old_text;
    EXPECT_EQ(answer.error(), c.refusal) << c.relative << " " << c.old_text;
  }
  // Both files that a wrongly allowed row could have altered still have their first content,
  // including the one outside the project.
  EXPECT_EQ(read(tree_.root() / "t.txt"), "one two two\n");
  EXPECT_EQ(read(tree_.outside() / "secret"), "secret\n");
  EXPECT_EQ(project_edit_file("relative", "t.txt", "one", "1", false).error(),
            "путь к проекту должен быть абсолютным");
}

TEST_F(ProjectEdit, ReplacesTheOnlyOccurrenceOrAllOfThemWithoutOverlap) {
  // "aa" fits at offsets 0 and 1, but the search goes on after the end of a match, where a single
  // "a" is left. That makes one occurrence, so the edit is not refused as ambiguous and gives
  // "Xa".
  tree_.write("a.txt", "aaa\n");
  auto once = edit("a.txt", "aa", "X");
  ASSERT_TRUE(once) << once.error();
  EXPECT_EQ(read(tree_.root() / "a.txt"), "Xa\n");
  EXPECT_EQ(once->at("replaced"), 1);

  tree_.write("b.txt", "x = 1\ny = 1\n");
  // 32,768 bytes is the largest new text accepted. The limit applies to the argument and not to
  // what is written: with two replacements the file grows to 65,546 bytes.
  auto all = edit("./b.txt", "1", std::string(32'768, '2'), true);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->at("replaced"), 2);
  // "path" echoes the caller's spelling, while "full" is the absolute path with the "./" gone.
  EXPECT_EQ(all->at("path"), "./b.txt");
  EXPECT_EQ(all->at("full").as_string(), (tree_.root() / "b.txt").string());
  EXPECT_EQ(read(tree_.root() / "b.txt"),
            "x = " + std::string(32'768, '2') + "\ny = " + std::string(32'768, '2') + "\n");
  EXPECT_FALSE(all->contains("syntax"));
  std::vector<std::string> keys;
  for (const auto& member : *all) keys.emplace_back(member.key());
  // A boost::json object iterates in insertion order, so this pins the order of the members as
  // well as their names. "syntax" is absent for a .txt file.
  EXPECT_EQ(keys, (std::vector<std::string>{"change", "full", "path", "replaced"}));
  EXPECT_EQ(all->at("change").at("path"), "./b.txt");
  EXPECT_EQ(all->at("change").at("isNew"), false);
}

TEST_F(ProjectEdit, KeepsTheModeAndReportsJsonSyntax) {
  const fs::path file = tree_.write("conf/settings.json", "{\"a\": 1}\n");
  // An unusual mode, so a file recreated with default permissions would be noticed.
  ASSERT_EQ(::chmod(file.c_str(), 0754), 0);
  // Drops the closing brace and leaves {"a": 1 in the file. The edit still succeeds: the syntax
  // check reports on the result and does not block the write.
  auto broken = edit("conf/settings.json", "1}", "1");
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ(broken->at("syntax").at("kind"), "json");
  EXPECT_EQ(broken->at("syntax").at("ok"), false);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0754u);

  // The repair goes through the command table instead of a direct call, which also covers the JSON
  // argument names and the answer's way back.
  StateRegistry states;
  HeadlessApp app(states);
  auto table = build_command_table(builtin_catalogue_text(), register_commands);
  ASSERT_TRUE(table) << table.error();
  Answer fixed = test::dispatch_once(**table, app, "project_edit_file",
                                     R"({"path":)" + to_json_string(tree_.root().string()) +
                                         R"(,"relative":"conf/settings.json","oldText":"1",)"
                                         R"("newText":"1}"})");
  ASSERT_TRUE(fixed.ok) << to_json(fixed.value);
  EXPECT_EQ(fixed.value.at("syntax").at("ok"), true);
  // The second edit puts the brace back, so the file must match its first content byte for byte.
  EXPECT_EQ(read(file), "{\"a\": 1}\n");
}

TEST_F(ProjectEdit, AHardLinkedFileChangesUnderEveryName) {
  const fs::path file = tree_.write("shared.txt", "old\n");
  // Both names share one inode. The new text shows under the alias only if that inode itself is
  // written; moving a new file over "shared.txt" would leave "old" here.
  fs::create_hard_link(file, tree_.root() / "alias.txt");
  ASSERT_TRUE(edit("shared.txt", "old", "new"));
  EXPECT_EQ(read(tree_.root() / "alias.txt"), "new\n");
}

TEST(ProjectEditUnreadable, AFileTheUserCannotReadIsNotText) {
  const bool passed = test::run_unprivileged([](const test::UnprivilegedUser& user) {
    const fs::path project = user.base / "project";
    fs::create_directories(project);
    std::ofstream(project / "locked.txt") << "text\n";
    // Mode 0 shuts out even the owner, but not root, so the body has to run as an ordinary user.
    // The answer is the same as for binary content.
    ASSERT_EQ(::chmod((project / "locked.txt").c_str(), 0), 0);
    auto answer = project_edit_file(project.string(), "locked.txt", "text", "x", false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "файл не текстовый");
  });
  EXPECT_TRUE(passed);
}

TEST(ProjectEditOnAFullDisk, AnswersTheSystemTextAndLeavesTheFileAsItWas) {
  const bool passed = test::run_unprivileged(
      [](const test::UnprivilegedUser& user) {
        const fs::path project = user.base / "disk/project";
        fs::create_directories(project);
        // 8 + 3000 = 3008 bytes, less than one 4096-byte block.
        const std::string original = "keep me\n" + std::string(3000, 'k');
        std::ofstream(project / "f.txt", std::ios::binary) << original;
        {
          // Writes blocks until the disk is full and the stream fails. The inner scope closes the
          // filler before the edit begins.
          std::ofstream filler(project / "filler", std::ios::binary);
          const std::string block(4096, 'f');
          while (filler.write(block.data(), block.size())) {
          }
        }
        // "kept" is as long as "keep", so the result is no bigger than the original. The error
        // shows that the edit asks for extra space all the same, and the original must survive
        // that failure.
        auto answer = project_edit_file(project.string(), "f.txt", "keep", "kept", false);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "No space left on device (os error 28)");
        EXPECT_EQ(read(project / "f.txt"), original);
        // Nothing but the two known files may remain, so a half-written helper file would fail the
        // test.
        for (const auto& entry : fs::directory_iterator(project)) {
          const std::string name = entry.path().filename();
          EXPECT_TRUE(name == "f.txt" || name == "filler") << name;
        }
      },
      [](const test::UnprivilegedUser& user) {
        const fs::path disk = user.base / "disk";
        fs::create_directories(disk);
        // 256 KiB is 64 blocks of 4096 bytes, so the disk fills quickly. The uid and gid options
        // make its root folder belong to the test user, who could not create the project there
        // otherwise.
        const std::string options = "size=256k,uid=" + std::to_string(user.uid) +
                                    ",gid=" + std::to_string(user.gid) + ",mode=0755";
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()), 0);
      });
  if (::geteuid() != 0) GTEST_SKIP() << "the tmpfs needs root";
  EXPECT_TRUE(passed);
}

}  // namespace
}  // namespace zendrik::agent_tools
