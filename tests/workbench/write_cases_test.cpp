// The project write case table that the stand-in agent engine's durable
// writes are tested with, run against the native project_write_file: the
// same calls are refused or written alike, and nothing outside the project
// ever changes. The interface's own rules (the verified version, the shrink
// guard, header stripping) are applied here as the interface applies them
// before the native call; the cases that only those rules decide are left
// to the engine's tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <boost/json/value.hpp>

#include "lib/json.h"
#include "platform/sha256.h"
#include "support/temp_dir.h"
#include "workbench/write_file.h"

namespace zendrik::workbench {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string case_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A text, or {"repeat", "count"} standing for a repeated one.
std::string expand(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  const json::object& spec = value.as_object();
  std::string out;
  for (std::int64_t i = 0; i < spec.at("count").to_number<std::int64_t>(); ++i)
    out += spec.at("repeat").as_string();
  return out;
}

// Every entry under `folder`: files with their bytes, links with targets.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = fs::relative(it->path(), folder).string();
    if (it->is_symlink())
      out[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[name] = case_file(it->path());
  }
  return out;
}

std::string replaced(std::string text, std::string_view marker, const std::string& by) {
  if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), by);
  return text;
}

json::array load_cases() {
  std::ifstream in(ZENDRIK_WRITE_CASES);
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  EXPECT_TRUE(parsed.has_value()) << ZENDRIK_WRITE_CASES;
  return parsed ? parsed->as_array() : json::array{};
}

TEST(ProjectWriteCases, NativeWritesAgreeWithTheEngineTableAndStayInside) {
  json::array cases = load_cases();
  ASSERT_FALSE(cases.empty());
  int run = 0;
  for (const json::value& entry_value : cases) {
    const json::object& entry = entry_value.as_object();
    if (entry.at("tool") != "project_write_file" || entry.contains("interfaceOnly")) continue;
    std::string name(entry.at("name").as_string());
    SCOPED_TRACE(name);
    ++run;
    test::TempDir base;
    fs::path project = fs::canonical(base.path()) / "project";
    fs::path outside = fs::canonical(base.path()) / "outside";
    fs::create_directories(project);
    base.write("outside/secret.txt", "secret");
    if (const json::value* files = entry.if_contains("files"))
      for (const auto& [file, text] : files->as_object()) {
        base.write("project/" + std::string(file), expand(text));
      }
    if (const json::value* links = entry.if_contains("links"))
      for (const auto& [link, target] : links->as_object()) {
        fs::create_symlink(replaced(std::string(target.as_string()), "@outside", outside.string()),
                           project / std::string(link));
      }

    const json::object& args = entry.at("args").as_object();
    // The path as the interface hands it on: the project prefix and "./" go.
    std::string relative(args.contains("path") ? args.at("path").as_string()
                                               : args.at("file_path").as_string());
    relative = replaced(replaced(relative, "@outside", outside.string()), "@project/", "");
    if (relative.starts_with("./")) relative.erase(0, 2);
    std::string content = expand(args.at("content"));
    std::string mode =
        args.contains("mode") ? std::string(args.at("mode").as_string()) : "overwrite";
    // The digest the interface sends: the given one, else the verified
    // version of a whole read, else "absent" for a missing file.
    std::optional<std::string> expected;
    if (const json::value* given = args.if_contains("expected_sha256"))
      expected = std::string(given->as_string());
    else if (const json::value* read = entry.if_contains("read");
             read &&
             fs::is_regular_file(fs::symlink_status(project / std::string(read->as_string()))))
      expected = platform::sha256_hex(case_file(project / std::string(read->as_string())));
    else if (!fs::exists(fs::symlink_status(project / relative)) && !relative.starts_with("/") &&
             !relative.starts_with(".."))
      expected = "absent";

    auto outside_before = tree_of(outside);
    auto project_before = tree_of(project);
    auto answer =
        project_write_file(project.string(), relative, content, std::string_view(mode),
                           expected ? std::optional<std::string_view>(*expected) : std::nullopt);
    const json::object& expect = entry.at("expect").as_object();
    if (expect.contains("code")) {
      EXPECT_FALSE(answer.has_value())
          << "written although the engine refuses with " << expect.at("code").as_string();
      EXPECT_EQ(tree_of(project), project_before);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      if (const json::value* files = expect.if_contains("files")) {
        for (const auto& [file, text] : files->as_object())
          EXPECT_EQ(case_file(project / std::string(file)), text.as_string()) << file;
      }
      const json::value* shown = expect.if_contains("answer");
      if (const json::value* bytes = shown ? shown->as_object().if_contains("bytes") : nullptr) {
        EXPECT_EQ(answer->at("bytes"), *bytes);
      }
    }
    EXPECT_EQ(tree_of(outside), outside_before) << "something outside the project changed";
  }
  EXPECT_GT(run, 10);
}

}  // namespace
}  // namespace zendrik::workbench
