// models_discover_external through the command dispatcher, over a fixture
// home of five applications' stores: what is found and how it is named, the
// exact sizes of sparse files, the order, the `imported` flag for the
// runtime's known files, and the roots each environment setting gives.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "model_library/commands.h"
#include "model_library/fixture_home.h"
#include "platform/helpers.h"
#include "support/temp_dir.h"

namespace zendrik::model_library::discovery_test {
namespace {

using platform::testing::CwdGuard;
using platform::testing::EnvGuard;
using test::FixtureHome;
using test::kGiB;
namespace json = boost::json;

constexpr std::uint64_t kMiB = 1024ull * 1024;

struct Row {
  std::string source, name, path;
  std::uint64_t size = 0;
  bool needs_link = false, imported = false;
  bool operator==(const Row&) const = default;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << "{" << row.source << " | " << row.name << " | " << row.path << " | " << row.size
       << (row.needs_link ? " | link" : "") << (row.imported ? " | imported" : "") << "}";
}

json::value known_json(const std::vector<std::string>& known) {
  json::array texts;
  for (const auto& text : known) texts.emplace_back(text);
  return json::object{{"known", std::move(texts)}};
}

class ExternalModels : public ::testing::Test {
 protected:
  ExternalModels() { EXPECT_TRUE(table_.errors().empty()); }

  // The answer's rows; a failed call fails the test.
  std::vector<Row> discover(const std::vector<std::string>& known = {}) {
    const std::string answer = table_.call("models_discover_external", to_json(known_json(known)));
    EXPECT_TRUE(answer.starts_with("ok [")) << answer;
    std::vector<Row> rows;
    const auto parsed = parse_json(answer.substr(3));
    if (!parsed || !parsed->is_array()) return rows;
    for (const auto& item : parsed->get_array()) {
      const auto& o = item.get_object();
      // The system's own Ollama store is always scanned; whatever a machine
      // keeps there is not the test's.
      if (std::string_view(o.at("path").get_string()).starts_with("/usr/share/ollama/")) continue;
      EXPECT_EQ(o.size(), 6u) << to_json(item);
      rows.push_back(
          {std::string(o.at("source").get_string()), std::string(o.at("name").get_string()),
           std::string(o.at("path").get_string()), o.at("sizeBytes").to_number<std::uint64_t>(),
           o.at("needsLink").get_bool(), o.at("imported").get_bool()});
    }
    return rows;
  }

  ::zendrik::test::TempDir temp_;
  EnvGuard env_;
  ::zendrik::test::AreaTable table_{register_discovery_commands};
};

class FixtureHomeModels : public ExternalModels {
 protected:
  FixtureHomeModels() {
    env_.set("HOME", fixture_.home.string()).unset("OLLAMA_MODELS").unset("HF_HOME");
  }
  FixtureHome fixture_{temp_.path()};
};

TEST_F(FixtureHomeModels, EveryStoreIsListedOnceNamedAsItsApplicationShowsItLargestFirst) {
  const auto& f = fixture_;
  // The runtime's own files: a hard link, a symbolic link and a doubled
  // "file://" prefix name three of the found files; the others name nothing.
  const std::filesystem::path hard_link = temp_.path() / "runtime" / "model-Q4.gguf";
  std::filesystem::create_directories(hard_link.parent_path());
  std::filesystem::create_hard_link(f.lmstudio_model, hard_link);
  const auto soft_link = test::symlink_at(temp_.path() / "runtime" / "jan.gguf", f.jan_model);
  const std::vector<std::string> known = {"file://" + hard_link.string(), soft_link.string(),
                                          "file://file://" + f.gpt4all_model.string(),
                                          (temp_.path() / "missing.gguf").string(),
                                          "http://localhost/model.gguf"};

  auto rows = discover(known);
  // Two tags share one blob: one entry, named after whichever manifest the
  // listing gave first.
  for (auto& row : rows) {
    if (row.name == "llama3:8b") row.name = "llama3:latest";
  }
  const std::vector<Row> expected = {
      {"LM Studio", "linked", f.lmstudio_link.string(), 6 * kGiB + 11, false, false},
      {"Ollama", "llama3:latest", f.llama_blob.string(), 4 * kGiB + 1, true, false},
      {"Hugging Face", "acme/tiny-GGUF \u00B7 tiny.Q4", f.hf_snapshot.string(),
       2 * kGiB + 512 * kMiB, false, false},
      {"Ollama", "phi3:mini", f.linked_blob.string(), 2 * kGiB + 5, true, false},
      {"Ollama", "someone/llama3:8b", f.someone_blob.string(), 1 * kGiB + 3, true, false},
      {"GPT4All", "inner", f.gpt4all_sub.string(), 19 * kMiB, false, false},
      {"Hugging Face", "loose-model", f.hf_loose.string(), 13 * kMiB, false, false},
      {"Jan", "qwen", f.jan_data_model.string(), 11 * kMiB, false, false},
      {"LM Studio", "UPPER", f.lmstudio_upper.string(), 7 * kMiB, false, false},
      {"LM Studio", "m", f.lmstudio_deep.string(), 5 * kMiB, false, false},
      {"LM Studio", "model-Q4", f.lmstudio_model.string(), 3 * kGiB + 7, false, true},
      {"GPT4All", "gpt", f.gpt4all_model.string(), 17 * kMiB, false, true},
      {"Jan", "tinyllama", f.jan_model.string(), 9 * kMiB, false, true},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(FixtureHomeModels, NothingIsImportedWhenTheKnownTextsNameNoReadableFile) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {(temp_.path() / "missing.gguf").string(), "file://", "", "https://example.test/m.gguf",
       // A NUL byte must not cut the text to a found file's path.
       fixture_.lmstudio_model.string() + '\0' + ".x"},
  };
  for (const auto& known : cases) {
    const auto rows = discover(known);
    EXPECT_EQ(rows.size(), 13u);
    for (const auto& row : rows) EXPECT_FALSE(row.imported) << row.path;
  }
}

TEST_F(ExternalModels, EachEnvironmentSettingGivesItsStoreRoots) {
  // A working folder holding an Ollama store, a Hugging Face hub and an LM
  // Studio root at its top, and a home without stores.
  const auto work = temp_.path() / "work";
  const auto empty_home = temp_.path() / "empty-home";
  std::filesystem::create_directories(empty_home);
  test::ollama_model(work, "registry.ollama.ai/library/mistral/7b", test::fake_digest('7'),
                     3 * kMiB);
  test::write_sparse(work / "hub" / "models--owner--repo" / "snapshots" / "r1" / "f.gguf",
                     2 * kMiB);
  test::write_sparse(work / ".lmstudio" / "models" / "l.gguf", 1 * kMiB);
  const std::string blob = "blobs/sha256-" + std::string(64, '7');
  const std::string hub_file = "hub/models--owner--repo/snapshots/r1/f.gguf";
  CwdGuard cwd(work);

  struct Case {
    std::string_view what;
    std::optional<std::string> home, ollama_models, hf_home;
    std::vector<Row> expected;
  };
  const std::vector<Case> cases = {
      {"OLLAMA_MODELS set but empty: the working folder is an Ollama store",
       empty_home.string(),
       "",
       std::nullopt,
       {{"Ollama", "mistral:7b", blob, 3 * kMiB, true, false}}},
      {"HF_HOME set but empty: the relative folder hub is the cache",
       empty_home.string(),
       std::nullopt,
       "",
       {{"Hugging Face", "owner/repo \u00B7 f", hub_file, 2 * kMiB, false, false}}},
      {"both named absolutely",
       empty_home.string(),
       work.string(),
       work.string(),
       {{"Ollama", "mistral:7b", (work / blob).string(), 3 * kMiB, true, false},
        {"Hugging Face", "owner/repo \u00B7 f", (work / hub_file).string(), 2 * kMiB, false,
         false}}},
      {"HOME empty: the home is the working folder",
       "",
       std::nullopt,
       std::nullopt,
       {{"LM Studio", "l", "./.lmstudio/models/l.gguf", 1 * kMiB, false, false}}},
      {"HOME unset: the same",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {{"LM Studio", "l", "./.lmstudio/models/l.gguf", 1 * kMiB, false, false}}},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    const auto apply = [&](const char* name, const std::optional<std::string>& value) {
      if (value) {
        env.set(name, *value);
      } else {
        env.unset(name);
      }
    };
    apply("HOME", c.home);
    apply("OLLAMA_MODELS", c.ollama_models);
    apply("HF_HOME", c.hf_home);
    EXPECT_EQ(discover(), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zendrik::model_library::discovery_test
