// models_prepare_import through the command dispatcher: the folder each
// import lands in, how the model file gets there (a hard link on one file
// system, a symbolic link across two, never a copy), repeated and clashing
// imports, names that would leave the "imported" folder, and the failures.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "model_library/commands.h"
#include "model_library/fixture_home.h"
#include "model_library/import.h"
#include "platform/helpers.h"
#include "support/temp_dir.h"

namespace zendrik::model_library::import_test {
namespace {

namespace fs = std::filesystem;
using platform::testing::EnvGuard;

constexpr std::uint64_t kModelSize = 3 * test::kGiB + 5;

// Describes a link itself, where stat_of follows it to the file. On failure both fail the test but
// let it run on with a zeroed struct.
struct stat lstat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Device and inode together identify a file, since inode numbers repeat across file systems. Hard
// and symbolic links to a file match it; a copy does not. Two missing paths would match as zeroed
// structs, but stat_of has by then failed the test.
bool same_file(const fs::path& a, const fs::path& b) {
  const auto x = stat_of(a), y = stat_of(b);
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Blocks that the models folder holds in regular files of its own (not one
// of the sources' inodes, which a hard link shares): a copy would show here.
std::uint64_t own_blocks(const fs::path& folder, const std::vector<fs::path>& sources) {
  std::uint64_t blocks = 0;
  // The iterator lists symbolic links to folders without entering them, and it throws if the
  // folder does not exist.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto info = lstat_of(entry.path());
    const bool shared = std::any_of(sources.begin(), sources.end(), [&](const fs::path& source) {
      const auto origin = stat_of(source);
      return info.st_dev == origin.st_dev && info.st_ino == origin.st_ino;
    });
    // Folders and symbolic links may hold blocks of their own, so only regular files count.
    if (S_ISREG(info.st_mode) && !shared) blocks += static_cast<std::uint64_t>(info.st_blocks);
  }
  return blocks;
}

class PrepareImport : public ::testing::Test {
 protected:
  PrepareImport() { EXPECT_TRUE(table_.errors().empty()); }

  // "ok <folder>" or "error <text>", unquoted.
  std::string import(const fs::path& path, std::string_view name, bool needs_link,
                     const std::optional<std::string>& models_dir) {
    boost::json::object args{{"path", path.string()}, {"name", name}, {"needsLink", needs_link}};
    args["modelsDir"] = models_dir ? boost::json::value(*models_dir) : boost::json::value(nullptr);
    const std::string answer = table_.call("models_prepare_import", to_json(args));
    // The text after the first space is a JSON string and is decoded, so that escapes do not
    // matter to the comparison. An answer of another shape comes back whole and shows up in the
    // failing check.
    const auto space = answer.find(' ');
    const auto value = parse_json(answer.substr(space + 1));
    if (!value || !value->is_string()) return answer;
    return answer.substr(0, space + 1) + std::string(value->get_string());
  }

  ::zendrik::test::TempDir temp_;
  // Must be declared after temp_, from which it is initialised. Only the path is formed here; the
  // folder itself is not created.
  fs::path models_ = temp_.path() / "models";
  ::zendrik::test::AreaTable table_{register_discovery_commands};
};

TEST_F(PrepareImport, EachModelLandsInItsOwnFolderAsALinkToTheSameFile) {
  const auto source = test::write_sparse(temp_.path() / "lmstudio" / "model-Q4.gguf", kModelSize);
  const auto blob = test::write_sparse(temp_.path() / "ollama" / "blobs" / "sha256-11", kModelSize);
  const auto hf_blob = test::write_sparse(temp_.path() / "hub" / "blobs" / "abc", kModelSize);
  // The relative text leads from hub/snapshots/r up to hub and on to blobs/abc. Repeated in a link
  // below the import folder it would lead elsewhere, so the case expects the blob itself to be
  // linked.
  const auto hf_snapshot = test::symlink_at(
      temp_.path() / "hub" / "snapshots" / "r" / "tiny.Q4.gguf", "../../blobs/abc");
  const auto imported = models_ / "imported";
  struct Case {
    std::string_view what;
    fs::path source;
    std::string name;
    bool needs_link;
    fs::path folder;
    std::string link_name;
    fs::path same_as;
  };
  // The expected folders have one dash for each replaced character and no dots or dashes at the
  // ends: someone/llama3:8b gives someone-llama3-8b, space, middle dot and space give three
  // dashes, and ../.hidden- gives hidden. A name with nothing left adds no folder of its own. The
  // rows for "." and for the Cyrillic name reach the same .gguf link to the same blob, so the
  // second finds it already there.
  const std::vector<Case> cases = {
      {"a file keeps its name", source, "model-Q4", false, imported / "model-Q4", "model-Q4.gguf",
       source},
      {"an Ollama blob gets a .gguf name", blob, "someone/llama3:8b", true,
       imported / "ollama" / "someone-llama3-8b", "someone-llama3-8b.gguf", blob},
      {"a store's relative link: the file it names is linked", hf_snapshot,
       "acme/tiny-GGUF \u00B7 tiny.Q4", false, imported / "acme-tiny-GGUF---tiny.Q4",
       "tiny.Q4.gguf", hf_blob},
      {"\"..\" stays inside imported", source, "..", false, imported, "model-Q4.gguf", source},
      {"\".\" with a link name too", blob, ".", true, imported / "ollama", ".gguf", blob},
      {"no character kept", blob, "Модель: «тест»", true, imported / "ollama", ".gguf", blob},
      {"leading dots and dashes go", source, "../.hidden-", false, imported / "hidden",
       "model-Q4.gguf", source},
  };
  for (const auto& c : cases) {
    const auto before = stat_of(c.same_as);
    const auto answer = import(c.source, c.name, c.needs_link, models_.string());
    EXPECT_EQ(answer, "ok " + c.folder.string()) << c.what;
    const fs::path link = c.folder / c.link_name;
    EXPECT_TRUE(same_file(link, c.same_as)) << c.what;
    EXPECT_FALSE(fs::is_symlink(link)) << c.what << ": one file system, a hard link";
    // Writing data through a hard link would allocate blocks in the source, because both names
    // share one inode.
    EXPECT_EQ(stat_of(c.same_as).st_blocks, before.st_blocks) << c.what;
    // Once more: nothing changes, the same folder comes back.
    EXPECT_EQ(import(c.source, c.name, c.needs_link, models_.string()), answer) << c.what;
  }
  EXPECT_EQ(own_blocks(models_, {source, blob, hf_blob}), 0u);
  EXPECT_EQ(stat_of(source).st_size, static_cast<off_t>(kModelSize));
}

TEST_F(PrepareImport, AcrossFileSystemsTheLinkIsSymbolic) {
  ::zendrik::test::TempDir local;
  const fs::path shm = "/dev/shm";
  // Hard links cannot cross devices, so the test has meaning only where the two device numbers
  // differ. The folder check comes first because stat_of on a missing path would fail the test
  // instead of skipping it.
  if (!fs::is_directory(shm) || stat_of(shm).st_dev == stat_of(temp_.path()).st_dev)
    GTEST_SKIP() << "/dev/shm and " << temp_.path() << " share one file system";
  const fs::path shm_folder = shm / temp_.path().filename();
  fs::create_directories(shm_folder);
  // The folder lies outside temp_, so it needs a cleanup of its own. The destructor also runs when
  // the ASSERT below returns early, and the error_code overload reports a failed removal without
  // throwing.
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{shm_folder};
  const auto source = test::write_sparse(shm_folder / "far.gguf", kModelSize);
  const auto before = stat_of(source);

  const auto answer = import(source, "far", false, models_.string());
  const fs::path folder = models_ / "imported" / "far";
  ASSERT_EQ(answer, "ok " + folder.string());
  const fs::path link = folder / "far.gguf";
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), source);
  EXPECT_TRUE(same_file(link, source));
  EXPECT_EQ(stat_of(source).st_blocks, before.st_blocks);
  EXPECT_EQ(own_blocks(models_, {source}), 0u);
}

TEST_F(PrepareImport, DifferentFilesWithOneSafeNameGetFoldersOfTheirOwn) {
  // Two stores' "model.gguf" and two Ollama models whose names differ only
  // in characters the safe name drops.
  const auto first = test::write_sparse(temp_.path() / "jan" / "model.gguf", 1000);
  const auto second = test::write_sparse(temp_.path() / "gpt4all" / "model.gguf", 2000);
  const auto blob_a = test::write_sparse(temp_.path() / "blobs" / "sha256-aa", 3000);
  const auto blob_b = test::write_sparse(temp_.path() / "blobs" / "sha256-bb", 4000);
  const auto imported = models_ / "imported";
  struct Step {
    fs::path source;
    std::string name;
    bool needs_link;
    fs::path folder;
    fs::path link;
  };
  // The steps share one models folder, so their order matters. The first file takes model, and the
  // second, another inode with the same name, gets model-2. All three qwen spellings reduce to
  // qwen-7b, so blob_b moves to qwen-7b-2; the number goes on the folder, not on the link inside.
  // In the repeats the file decides: blob_a returns to qwen-7b under a new spelling.
  const std::vector<Step> steps = {
      {first, "model", false, imported / "model", imported / "model" / "model.gguf"},
      {second, "model", false, imported / "model-2", imported / "model-2" / "model.gguf"},
      {blob_a, "qwen:7b", true, imported / "ollama" / "qwen-7b",
       imported / "ollama" / "qwen-7b" / "qwen-7b.gguf"},
      {blob_b, "qwen/7b", true, imported / "ollama" / "qwen-7b-2",
       imported / "ollama" / "qwen-7b-2" / "qwen-7b.gguf"},
      // Repeated imports find their own folders again.
      {second, "model", false, imported / "model-2", imported / "model-2" / "model.gguf"},
      {blob_a, "qwen 7b", true, imported / "ollama" / "qwen-7b",
       imported / "ollama" / "qwen-7b" / "qwen-7b.gguf"},
      {blob_b, "qwen:7b", true, imported / "ollama" / "qwen-7b-2",
       imported / "ollama" / "qwen-7b-2" / "qwen-7b.gguf"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(import(step.source, step.name, step.needs_link, models_.string()),
              "ok " + step.folder.string())
        << step.source;
    EXPECT_TRUE(same_file(step.link, step.source)) << step.link;
  }
}

TEST_F(PrepareImport, FailuresNameWhatWentWrong) {
  const auto source = test::write_sparse(temp_.path() / "store" / "m.gguf", 1000);
  const auto folder_source = temp_.path() / "store" / "folder.gguf";
  fs::create_directories(folder_source);
  // A dangling link where the import's link would go.
  test::symlink_at(models_ / "imported" / "dangling" / "m.gguf", temp_.path() / "gone.gguf");
  // A file where the "imported" folder would go.
  const auto blocked = temp_.path() / "blocked";
  test::write_bytes(blocked / "imported", "not a folder");
  struct Case {
    std::string_view what;
    fs::path source;
    std::string name;
    fs::path models;
    std::string expected;
  };
  // The NUL is appended as a char, because a literal holding it would end there when converted to
  // a string. The dangling link already occupies the name m.gguf, so making a link there fails
  // with EEXIST (17), although a check that follows links would find nothing. In the last row a
  // regular file stands where a folder is needed, giving ENOTDIR (20).
  const std::vector<Case> cases = {
      {"missing source", temp_.path() / "store" / "missing.gguf", "missing", models_,
       "error Файл модели не найден: " + (temp_.path() / "store" / "missing.gguf").string()},
      {"a folder is no model file", folder_source, "folder", models_,
       "error Файл модели не найден: " + folder_source.string()},
      {"a NUL byte would cut the path to an existing file", source.string() + '\0' + ".x", "nul",
       models_, "error Файл модели не найден: " + source.string() + '\0' + ".x"},
      {"a dangling link at the link path", source, "dangling", models_,
       "error Не удалось сослаться на файл модели: File exists (os error 17)"},
      {"the import folder cannot be made", source, "m", blocked,
       "error Not a directory (os error 20)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(import(c.source, c.name, false, c.models.string()), c.expected) << c.what;
}

TEST_F(PrepareImport, TheModelsFolderSettingIsTrimmedAndHomeExpandedElseTheRuntimesOwn) {
  const auto source = test::write_sparse(temp_.path() / "store" / "m.gguf", 1000);
  const auto home = temp_.path() / "home";
  EnvGuard env;
  // Has to come before the first import, since the expected folders all lie below this HOME.
  env.set("HOME", home.string());
  struct Case {
    std::optional<std::string> setting;
    fs::path models;
  };
  // Two spaces and a tab trim to nothing and give the same folder as null, so the second case
  // meets the link made by the first. In the last case only the outer spaces go; the one inside
  // the folder name stays.
  const std::vector<Case> cases = {
      {std::nullopt, home / ".kavorent" / "models"},
      {"  \t", home / ".kavorent" / "models"},
      {" ~/my models ", home / "my models"},
  };
  for (const auto& c : cases) {
    const fs::path folder = c.models / "imported" / "m";
    EXPECT_EQ(import(source, "m", false, c.setting), "ok " + folder.string())
        << c.setting.value_or("(null)");
    EXPECT_TRUE(same_file(folder / "m.gguf", source));
  }
}

}  // namespace
}  // namespace zendrik::model_library::import_test
