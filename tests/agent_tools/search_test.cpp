// The project root, confined paths and the search over real trees.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent_tools/commands.h"
#include "agent_tools/project_files.h"
#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "support/project_tree.h"

namespace zendrik::agent_tools {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Searches a real project tree on disk and checks which places come back, in what order and within
// which limits. A test adds files to tree_, calls search() and reduces the JSON to short strings
// with places(), so an expectation fits in one list. Some expectations rest on entries the tree
// brings along itself, such as src/main.cpp, the links and a note with a Cyrillic name. Where a
// refusal is expected, project_search is called directly, because search() records any error as a
// failure.
class ProjectSearch : public ::testing::Test {
 protected:
  json::object search(std::string_view query, std::optional<std::string> subfolder = {}) {
    auto found = project_search(tree_.root().string(), query, subfolder);
    EXPECT_TRUE(found) << query << ": " << (found ? "" : found.error());
    // After an error the empty object has no "matches" member, so places() throws on it and does
    // not pass it off as a search without results.
    return found ? *found : json::object();
  }
  // "path:line" of each match ("path:-" for a name match).
  static std::vector<std::string> places(const json::object& result) {
    std::vector<std::string> out;
    for (const auto& match : result.at("matches").as_array()) {
      const auto& line = match.at("line");
      out.push_back(std::string(match.at("path").as_string()) + ":" +
                    (line.is_null() ? std::string("-") : std::to_string(line.to_number<int>())));
    }
    return out;
  }
  using Places = std::vector<std::string>;

  test::ProjectTree tree_;
};

TEST_F(ProjectSearch, RootAndConfinedPathsRefuseWhatLiesOutside) {
  EXPECT_EQ(project_root("relative/path").error(), "путь к проекту должен быть абсолютным");
  EXPECT_EQ(project_root((tree_.root() / "src/main.cpp").string()).error(),
            "папка проекта не найдена");
  // A link to a folder is accepted as the root, but the result is the folder it points to.
  EXPECT_EQ(project_root((tree_.root() / "link-dir").string()).value(), tree_.root() / "docs");

  const fs::path& root = tree_.root();
  // The file must exist, or the accepted spelling "./a//b.txt" would be refused as not found.
  tree_.write("a/b.txt", "b\n");
  // The path "a/../a/b.txt" would end inside the root and is refused all the same, so ".." is
  // rejected for being there and not for where it leads. Links are judged by their target:
  // link-out is refused, link-file answers with the file it points to, and a dangling link counts
  // as not found.
  const struct {
    std::string relative;
    bool inside;
    std::string answer;  // a path relative to the root, or the refusal
  } cases[] = {
      {"../x", false, "путь вне папки проекта"},
      {"a/../../x", false, "путь вне папки проекта"},
      {"/etc/passwd", false, "путь вне папки проекта"},
      {"a/../a/b.txt", false, "путь вне папки проекта"},
      {"link-out/secret", false, "путь вне папки проекта"},
      {"link-out", false, "путь вне папки проекта"},
      {"missing/x.txt", false, "файл не найден: missing/x.txt"},
      {"dangling", false, "файл не найден: dangling"},
      {"./a//b.txt", true, "a/b.txt"},
      {"link-file", true, "src/main.cpp"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    auto resolved = inside(root, c.relative);
    if (c.inside) {
      ASSERT_TRUE(resolved) << c.relative << ": " << resolved.error();
      // The root needs its own branch because joining an empty path adds a trailing slash, and the
      // result would no longer compare equal.
      EXPECT_EQ(*resolved, c.answer.empty() ? root : root / c.answer) << c.relative;
    } else {
      ASSERT_FALSE(resolved) << c.relative;
      EXPECT_EQ(resolved.error(), c.answer) << c.relative;
    }
  }
}

TEST_F(ProjectSearch, NameMatchComesFirstThenLinesWithTrimmedText) {
  // Lines are counted whether they match or not, so the hits are numbered 1 and 3. The text of a
  // hit loses the blanks around it, including the carriage return of a Windows line ending.
  tree_.write("notes/TODO-list.md", "  first todo\r\nnothing\n\tSecond ToDo  \n");
  const json::object result = search("todo");
  EXPECT_EQ(places(result),
            (Places{"notes/TODO-list.md:-", "notes/TODO-list.md:1", "notes/TODO-list.md:3"}));
  const auto& matches = result.at("matches").as_array();
  EXPECT_EQ(to_json(matches.at(0)),
            R"x({"line":null,"path":"notes/TODO-list.md","text":"(имя файла)"})x");
  EXPECT_EQ(matches.at(1).at("text"), "first todo");
  EXPECT_EQ(matches.at(2).at("text"), "Second ToDo");
  EXPECT_EQ(result.at("limited"), false);
  // The query comes back as it was given.
  EXPECT_EQ(result.at("query"), "todo");
}

TEST_F(ProjectSearch, QueriesMatchByFullLowerCaseAndKeepTheirBlanks) {
  tree_.write("q/spaced.txt", "a b\nab\n");
  // The leading blank is part of the query: "a b" contains it and "ab" does not.
  EXPECT_EQ(places(search(" b", "q")), (Places{"q/spaced.txt:1"}));
  EXPECT_EQ(places(search("ПРИВЕТ")), (Places{"Документы/заметка.txt:1"}));
  EXPECT_EQ(places(search("ЗАМЕТКА")), (Places{"Документы/заметка.txt:-"}));
  // U+0130 lower-cases to "i" and a combining dot.
  tree_.write("q/turkish.txt", "\xC4\xB0stanbul\n");
  // One character becomes two when lower-cased, so a comparison that maps characters one to one
  // would miss this line.
  EXPECT_EQ(places(search("i\xCC\x87stanbul")), (Places{"q/turkish.txt:1"}));
  // A file that is not UTF-8 can match by name only.
  tree_.write("q/binary-needle.bin", "needle \xFF\n");
  // The word is also in the content, but the single byte \xFF makes the whole file invalid as
  // text, so no line is reported.
  EXPECT_EQ(places(search("needle")), (Places{"q/binary-needle.bin:-"}));
  // Blanks count within a query, but a query made of nothing else is refused.
  for (const char* blank : {"", "   ", "\t\n"}) {
    auto refused = project_search(tree_.root().string(), blank, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "пустой запрос");
  }
}

TEST_F(ProjectSearch, SkipsDependencyFoldersLinksFifosAndFilesAboveTwoMebibytes) {
  // This folder is searched, capital letter and all, while node_modules, .git and target below are
  // passed over.
  tree_.write("Build/found.txt", "zebra\n");
  tree_.write("deep/er/node_modules/pkg/index.js", "zebra\n");
  tree_.write(".git/zebra", "zebra\n");
  tree_.write("target/out.txt", "zebra\n");
  // "zebra\n" is 6 bytes, so this file has exactly 2,097,152 and is still searched. The next one
  // is a single byte longer and is skipped altogether, its matching name included.
  tree_.write("big/exact-zebra.txt", "zebra\n" + std::string(2'097'152 - 6, 'x'));
  tree_.write("big/over-zebra.txt", "zebra\n" + std::string(2'097'152 - 5, 'x'));
  // Lies beside the root, so finding it would mean that the walk had left the project.
  tree_.write("../outside/zebra.txt", "zebra\n");
  // Both the link's name and its target's content match, yet neither is reported; the target
  // appears once, under its own path.
  tree_.link("link-zebra.txt", tree_.root() / "Build/found.txt");
  // Opening a pipe that has no writer would block the search, so it must be skipped without being
  // read.
  ASSERT_EQ(::mkfifo((tree_.root() / "zebra-fifo").c_str(), 0600), 0);
  std::vector<std::string> found = places(search("zebra"));
  // Sorted first, so the test does not depend on the order in which folders are walked.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Places{"Build/found.txt:1", "big/exact-zebra.txt:-", "big/exact-zebra.txt:1"}));
}

TEST_F(ProjectSearch, StopsAtTwoHundredMatchesAndSaysSo) {
  std::string lines;
  // The file names do not contain "hit", so only lines count, and 199 stays one below the limit.
  for (int i = 0; i < 199; ++i) lines += "hit\n";
  tree_.write("many/a.txt", lines);
  json::object under = search("hit", "many");
  EXPECT_EQ(under.at("matches").as_array().size(), 199u);
  EXPECT_EQ(under.at("limited"), false);
  // Brings the total to 201 matches, of which 200 are returned and the flag is set.
  tree_.write("many/b.txt", "hit\nhit\n");
  json::object over = search("hit", "many");
  EXPECT_EQ(over.at("matches").as_array().size(), 200u);
  EXPECT_EQ(over.at("limited"), true);
}

TEST_F(ProjectSearch, StopsSilentlyAfterTwentyThousandExaminedFiles) {
  // Subfolders are walked after their parent's own files, so the needle is
  // reached only when the crowd's files left room for it.
  tree_.crowded("crowd", kSearchFiles);
  tree_.write("crowd/sub/needle.txt", "needle\n");
  EXPECT_EQ(places(search("needle", "crowd")),
            (Places{"crowd/sub/needle.txt:-", "crowd/sub/needle.txt:1"}));
  // One more file in the parent folder uses up the last place, and the needle, found a moment ago,
  // is no longer reached.
  tree_.write("crowd/one-more", "");
  const json::object stopped = search("needle", "crowd");
  EXPECT_EQ(places(stopped), Places{});
  // The flag speaks only of the number of matches; running out of files to examine does not set
  // it.
  EXPECT_EQ(stopped.at("limited"), false);
}

TEST_F(ProjectSearch, SubfolderSearchReportsPathsFromTheRootAndRefusesEscapes) {
  tree_.write("src/inner/x.txt", "marker\n");
  tree_.write("other.txt", "marker\n");
  // Blanks around the subfolder are dropped, unlike those in a query. The path is still given from
  // the root, and other.txt is left out although it matches.
  EXPECT_EQ(places(search("marker", " src/inner ")), (Places{"src/inner/x.txt:1"}));
  auto escaped = project_search(tree_.root().string(), "secret", std::string("link-out"));
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error(), "путь вне папки проекта");

  // The registry stays empty because a search, unlike a command run, needs no permit store.
  StateRegistry states;
  HeadlessApp app(states);
  auto table = build_command_table(builtin_catalogue_text(), register_commands);
  ASSERT_TRUE(table) << table.error();
  Answer answer = test::dispatch_once(**table, app, "project_search",
                                      R"({"path":)" + to_json_string(tree_.root().string()) +
                                          R"(,"query":"marker","subfolder":"src"})");
  ASSERT_TRUE(answer.ok) << to_json(answer.value);
  // Comparing the complete text fixes the names, the order and the JSON types of the members that
  // the interface receives.
  EXPECT_EQ(to_json(answer.value),
            R"({"limited":false,"matches":[{"line":1,"path":"src/inner/x.txt","text":"marker"}],)"
            R"("query":"marker"})");
}

}  // namespace
}  // namespace zendrik::agent_tools
