// The runtime's model registry as model choices and model-check targets, on
// registry files written into temporary folders.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "lib/json.h"
#include "runtime_app.h"
#include "runtime_manager/model_registry.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;

// Joins the ids with commas in the order given, so one string checks both the selection and the
// sorting; an empty list gives an empty string.
std::string ids_of(const std::vector<ModelChoice>& choices) {
  std::string out;
  for (const ModelChoice& choice : choices) out += (out.empty() ? "" : ",") + choice.id;
  return out;
}

// Two levels of strictness are told apart. A malformed file, a known key with a wrong type or
// null, a missing id or a repeated key refuses the whole registry. An empty id, a status other
// than exactly "ready" or unsuitable capabilities only drop that entry. Unknown keys are ignored
// at every level, whatever their value.
TEST(ModelRegistry, WhichFilesAreReadAndWhichRefused) {
  const std::string ready = R"({"id":"m","status":"ready"})";
  struct Row {
    const char* label;
    std::string registry;  // written as registry.json; "-" writes nothing
    // In the capability rows an entry marked for embeddings or rerank needs chat as well: "emb"
    // and "rerankvision" drop out, "chatemb" stays. Having no capability set, or vision alone,
    // does not exclude an entry. The ids come out sorted, not in file order.
    std::string expected;  // the ids of the choices, or the error text
  } rows[] = {
      {"no registry", "-", ""},
      {"empty file", "", std::string(kRegistryInvalid)},
      {"empty object", "{}", std::string(kRegistryInvalid)},
      {"models null", R"({"models":null})", std::string(kRegistryInvalid)},
      {"models object", R"({"models":{}})", std::string(kRegistryInvalid)},
      {"models empty with extra keys", R"({"version":3,"models":[]})", ""},
      {"top level array", "[]", std::string(kRegistryInvalid)},
      {"text after the value", R"({"models":[]} x)", std::string(kRegistryInvalid)},
      {"white space after the value", "{\"models\":[]}\n\t ", ""},
      {"entry without id", R"({"models":[{"status":"ready"}]})", std::string(kRegistryInvalid)},
      {"id null", R"({"models":[{"id":null,"status":"ready"}]})", std::string(kRegistryInvalid)},
      {"mmproj null", R"({"models":[{"id":"m","status":"ready","mmproj_filename":null}]})",
       std::string(kRegistryInvalid)},
      {"capability as 1", R"({"models":[{"id":"m","status":"ready","capabilities":{"chat":1}}]})",
       std::string(kRegistryInvalid)},
      {"capabilities null", R"({"models":[{"id":"m","status":"ready","capabilities":null}]})",
       std::string(kRegistryInvalid)},
      {"entry not an object", R"({"models":[1]})", std::string(kRegistryInvalid)},
      {"repeated key in an entry", R"({"models":[{"id":"a","id":"b","status":"ready"}]})",
       std::string(kRegistryInvalid)},
      {"repeated top-level key", R"({"models":[],"models":[]})", std::string(kRegistryInvalid)},
      {"unknown keys at every level",
       R"({"x":null,"models":[{"id":"m","status":"ready","extra":null,"capabilities":{"other":null}}]})",
       "m"},
      {"empty id only drops the entry", R"({"models":[{"id":"","status":"ready"},)" + ready + "]}",
       "m"},
      {"status rules",
       R"({"models":[{"id":"a","status":"Ready"},{"id":"b"},{"id":"c","status":"ready "},)" +
           ready + "]}",
       "m"},
      {"capability rules", R"({"models":[
         {"id":"none","status":"ready","capabilities":{}},
         {"id":"emb","status":"ready","capabilities":{"embeddings":true}},
         {"id":"chatemb","status":"ready","capabilities":{"chat":true,"embeddings":true}},
         {"id":"rerankvision","status":"ready","capabilities":{"rerank":true,"vision":true}},
         {"id":"vision","status":"ready","capabilities":{"vision":true}}]})",
       "chatemb,none,vision"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    test::TempDir models;
    // No file and an empty file differ: the first is a valid registry without models, the second
    // is invalid.
    if (row.registry != "-") models.write("registry.json", row.registry);
    auto choices = list_model_choices(models.path());
    EXPECT_EQ(choices ? ids_of(*choices) : choices.error(), row.expected);
  }
}

TEST(ModelRegistry, FolderAndSizeFailures) {
  test::TempDir root;
  // No models folder at all.
  auto none = list_model_choices(root.path() / "missing");
  // A missing models folder counts like a missing registry, so a fresh installation gets an empty
  // list instead of an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // registry.json is a folder.
  fs::create_directories(root.path() / "dir/registry.json");
  // The error depends on where the path breaks: a folder in place of registry.json is reported as
  // invalid, while a models folder that is really a file is reported as unreadable.
  EXPECT_EQ(list_model_choices(root.path() / "dir").error(), kRegistryInvalid);
  // The models folder is a regular file.
  root.write("file", "x");
  EXPECT_EQ(list_model_choices(root.path() / "file").error(), kRegistryUnreadable);
  // Exactly 4 MiB is parsed, one byte more is refused.
  std::string body = R"({"models":[]})";
  // The JSON takes 13 bytes and spaces fill the rest up to the limit. White space after the value
  // is allowed, so the size alone decides between this file and the one with one more space.
  body += std::string(kRegistryMaxBytes - body.size(), ' ');
  root.write("exact/registry.json", body);
  EXPECT_TRUE(list_model_choices(root.path() / "exact"));
  root.write("over/registry.json", body + " ");
  EXPECT_EQ(list_model_choices(root.path() / "over").error(), kRegistryTooLarge);
}

// Names are ordered by their bytes: space (0x20), "A", "B", "a", "b", then Cyrillic, whose UTF-8
// bytes lie above ASCII. The two entries named "b" come out as b1, b2, as they stand in the file.
// A name of blanks is kept as it is, whereas a missing name is replaced by the id.
TEST(ModelRegistry, ChoicesSortByNameBytesAndReportTheirFiles) {
  test::TempDir models;
  models.write("present.gguf", "x");
  models.write("sub/deep.gguf", "x");
  // A folder with a model's name must not count as an available model, which entry a1 checks.
  fs::create_directories(models.path() / "folder.gguf");
  // Availability follows symbolic links: B1 names the link and is available because its target is
  // a regular file.
  fs::create_symlink(models.path() / "present.gguf", models.path() / "link.gguf");
  models.write("registry.json", R"({"models":[
    {"id":"b1","name":"b","status":"ready","file_path":"present.gguf"},
    {"id":"B1","name":"B","status":"ready","filename":"link.gguf"},
    {"id":"ru","name":"Модель","status":"ready","file_path":"missing.gguf"},
    {"id":"a1","name":"a","status":"ready","file_path":"folder.gguf","mmproj_filename":"p.gguf",
     "capabilities":{"chat":true,"vision":true}},
    {"id":"b2","name":"b","status":"ready","file_path":"sub/deep.gguf","filename":"ignored"},
    {"id":"blank","name":"  ","status":"ready"},
    {"id":"Aid","status":"ready"}]})");
  auto choices = list_model_choices(models.path());
  ASSERT_TRUE(choices) << choices.error();
  // The projector flag tells whether the entry names a projector file, not whether it exists: a1
  // has true although p.gguf was not written. For b2, file_path takes precedence over filename.
  // The entries without either are listed, but as unavailable.
  EXPECT_EQ(boost::json::serialize(choices_json(*choices)),
            R"([{"id":"blank","name":"  ","available":false,"vision":false,"projector":false},)"
            R"({"id":"Aid","name":"Aid","available":false,"vision":false,"projector":false},)"
            R"({"id":"B1","name":"B","available":true,"vision":false,"projector":false},)"
            R"({"id":"a1","name":"a","available":false,"vision":true,"projector":true},)"
            R"({"id":"b1","name":"b","available":true,"vision":false,"projector":false},)"
            R"({"id":"b2","name":"b","available":true,"vision":false,"projector":false},)"
            R"({"id":"ru","name":"Модель","available":false,"vision":false,"projector":false}])");
}

// file_path wins over filename, an absolute path stays as it is, and a relative one is appended to
// the models folder. Nothing is expanded or normalised, so "~", ".." and doubled slashes survive.
// With both fields empty the result is the folder itself without a trailing slash, which a plain
// join with an empty path would add.
TEST(ModelRegistry, ModelPathsAreJoinedAsWritten) {
  const fs::path dir = "/srv/models";
  struct Row {
    const char* file_path;
    const char* filename;
    const char* expected;
  } rows[] = {
      {"/data/m.gguf", "", "/data/m.gguf"},
      {"sub/m.gguf", "x", "/srv/models/sub/m.gguf"},
      {"", "m.gguf", "/srv/models/m.gguf"},
      {"~/m.gguf", "", "/srv/models/~/m.gguf"},
      {"../a//b.gguf", "", "/srv/models/../a//b.gguf"},
      {"", "", "/srv/models"},
  };
  for (const Row& row : rows) {
    RegistryEntry entry;
    entry.file_path = row.file_path;
    entry.filename = row.filename;
    // Compares the text and not the paths, because path equality treats "a//b" and "a/b" as the
    // same and would hide a normalisation.
    EXPECT_EQ(model_path(dir, entry).native(), row.expected) << row.file_path << row.filename;
  }
}

// A model file that does not exist still resolves, as "abs" and "missing" show; only something
// that exists and is not a regular file is refused. An id found twice, an entry that is not
// offered as a choice and an id in other letter case all give the same "unavailable" error.
TEST(ModelRegistry, ResolveFindsOneLocalModel) {
  test::TempDir models;
  models.write("sub/m.gguf", "x");
  models.write("sub/p.gguf", "x");
  fs::create_directories(models.path() / "dirmodel");
  // Lies under sub, next to the model, because a relative projector name is looked up in the
  // folder of the model file and not in the models folder. The same rule turns "p.gguf" of entry
  // "vis" into sub/p.gguf.
  fs::create_directories(models.path() / "sub/pdir");
  fs::create_symlink(models.path() / "sub/m.gguf", models.path() / "link.gguf");
  models.write("registry.json", R"({"models":[
    {"id":"vis","status":"ready","file_path":"sub/m.gguf","mmproj_filename":"p.gguf"},
    {"id":"abs","status":"ready","file_path":"/nonexistent/m.gguf","mmproj_filename":"/abs/p.gguf"},
    {"id":"missing","status":"ready","filename":"gone.gguf"},
    {"id":"link","status":"ready","filename":"link.gguf"},
    {"id":"nofile","status":"ready"},
    {"id":"dir","status":"ready","file_path":"dirmodel"},
    {"id":"pdir","status":"ready","file_path":"sub/m.gguf","mmproj_filename":"pdir"},
    {"id":"share","status":"ready","file_path":"//host/m.gguf"},
    {"id":"pshare","status":"ready","file_path":"/m.gguf","mmproj_filename":"//host/p.gguf"},
    {"id":"twice","status":"ready","filename":"a"},
    {"id":"twice","status":"ready","filename":"b"},
    {"id":"emb","status":"ready","filename":"e","capabilities":{"embeddings":true}}]})");
  const fs::path& dir = models.path();
  struct Row {
    const char* id;
    // Nothing after the bar means the model has no projector. For "link" the path of the link
    // itself is expected, not that of its target.
    std::string expected;  // "model|projector", or the error text
  } rows[] = {
      {"vis", (dir / "sub/m.gguf").native() + "|" + (dir / "sub/p.gguf").native()},
      {"abs", "/nonexistent/m.gguf|/abs/p.gguf"},
      {"missing", (dir / "gone.gguf").native() + "|"},
      {"link", (dir / "link.gguf").native() + "|"},
      {"nofile", std::string(kModelWithoutFile)},
      {"dir", std::string(kModelNotRegularFile)},
      {"pdir", std::string(kModelNotRegularFile)},
      {"share", std::string(kModelOnShare)},
      {"pshare", std::string(kModelOnShare)},
      {"twice", std::string(kModelUnavailable)},
      {"emb", std::string(kModelUnavailable)},
      {"VIS", std::string(kModelUnavailable)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    auto probe = resolve_model(dir, row.id, false);
    // Folds the three outcomes, with projector, without one and error, into one string that a row
    // can state.
    const std::string got =
        probe ? probe->model.native() + "|" + (probe->mmproj ? probe->mmproj->native() : "")
              : probe.error();
    EXPECT_EQ(got, row.expected);
    if (probe) {
      // The last argument is false for these rows, which gives -1 layers and leaves the context
      // size unset; passing true changes the layers to 0, as checked below the loop.
      EXPECT_EQ(probe->gpu_layers, -1);
      EXPECT_FALSE(probe->context_size);
    }
  }
  EXPECT_EQ(resolve_model(dir, "vis", true)->gpu_layers, 0);
  // Without a registry no model can be resolved; a models folder on a share
  // resolves no relative model.
  EXPECT_EQ(resolve_model(dir / "none", "vis", false).error(), kModelUnavailable);
  test::TempDir other;
  other.write("registry.json", R"({"models":[{"id":"r","status":"ready","filename":"m"}]})");
  // Extra leading slashes still lead to the same local folder on Linux, so the registry can be
  // read and listed. Resolving looks at how the path is written and refuses it as a share.
  const fs::path share = "//" + other.path().native();
  EXPECT_TRUE(list_model_choices(share));
  EXPECT_EQ(resolve_model(share, "r", false).error(), kModelOnShare);
}

TEST(ModelRegistry, CommandListsTheChoicesOfTheModelsFolder) {
  test::TempDir models;
  models.write("m.gguf", "x");
  models.write("registry.json",
               R"({"models":[{"id":"m","name":"Seed","status":"ready","filename":"m.gguf"}]})");
  test::RuntimeApp app;
  // The folder goes through to_json_string so that a quote or backslash in its path could not
  // break the arguments.
  const std::string args =
      R"({"payload":{"modelsDir":)" + to_json_string(models.path().native()) + "}}";
  auto answer = app.call("runtime_manager_diagnostic_models", args);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(
      answer.value,
      parse_json(R"([{"id":"m","name":"Seed","available":true,"vision":false,"projector":false}])")
          .value());
  // A folder that does not exist is a successful answer with an empty array at the command level
  // too.
  auto empty = app.call("runtime_manager_diagnostic_models",
                        R"({"payload":{"modelsDir":"/nonexistent/models"}})");
  ASSERT_TRUE(empty.ok) << empty.value;
  EXPECT_EQ(empty.value, boost::json::array());
  // The same folder answered properly a moment ago, so this also shows that the registry is read
  // again on each call and not remembered.
  models.write("registry.json", "{");
  auto bad = app.call("runtime_manager_diagnostic_models", args);
  EXPECT_FALSE(bad.ok);
  // The error reaches the caller as a plain JSON string, without a wrapping object.
  EXPECT_EQ(bad.value, boost::json::value(kRegistryInvalid));
}

}  // namespace
}  // namespace zendrik::runtime_manager
