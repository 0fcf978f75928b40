// ollama_registry_info and model_catalog_remote as the interface calls them,
// through the command table, against the model registry stand-in's tree
// (stand-ins/model-registry) served by the static release server: the facts
// of each model, manifests and configs of odd shapes, names that send
// nothing, failed exchanges, and where the catalogue comes from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "auth/auth_state.h"
#include "http/error.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "model_library/commands.h"
#include "model_library/registry.h"
#include "platform/process.h"
#include "runtime_manager/release_fixture.h"
#include "support/scoped_env.h"
#include "test_paths.h"

namespace zendrik::model_library::registry_test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

constexpr std::string_view kManifestAccept = "application/vnd.docker.distribution.manifest.v2+json";
// A layer of this media type is the one the answer's weights are taken from; layers of another
// type, or of none, count toward the size alone.
constexpr std::string_view kModelType = "application/vnd.ollama.image.model";

// Writes the stand-in's tree into `root` and answers its summary.
json::object make_tree(const std::filesystem::path& root) {
  platform::Command command("node");
  command.args({(test::source_dir() / "stand-ins" / "model-registry" / "make-tree.mjs").string(),
                root.string()});
  auto run = platform::output(std::move(command));
  // Two failures meet here: no result at all, explained by run.error(), and a script that ran but
  // ended unsuccessfully, explained by its own stderr.
  if (!run || !run->status.success())
    throw std::runtime_error("make-tree.mjs failed: " + (run ? run->stderr_text : run.error()));
  return parse_json(run->stdout_text)->as_object();
}

// The serializer escapes odd input, so a tag such as "latest\n" reaches the command as a valid
// JSON string instead of breaking the arguments.
std::string args(std::string_view name, std::string_view tag) {
  return to_json(json::object{{"name", name}, {"tag", tag}});
}

// A digest of the right form that names no blob of the tree.
std::string digest_of(char fill) {
  // Seven characters of prefix and 64 of fill. For the form to be right, fill must be 0-9 or a-f,
  // since upper-case hex is refused.
  return "sha256:" + std::string(64, fill);
}

// Gives each test its own server, tree and command table, with the registry setting pointing at
// that server. Tests change the tree and the server's behaviour freely, as nothing of it is shared
// between them.
class RegistryLookup : public ::testing::Test {
 protected:
  // The tree has to be written before a test asks for anything, and its summary is kept as the
  // source of expected values. The check below is an EXPECT because gtest's fatal ASSERT cannot be
  // used in a constructor.
  RegistryLookup() : summary_(make_tree(server_.root())) {
    table_.states().manage(std::make_shared<auth::AuthState>());
    EXPECT_EQ(table_.errors(), std::vector<std::string>{});
  }

  // The result is one text: "ok " or "error " followed by JSON. Tests compare that text, so null,
  // a number and a string stay distinct.
  std::string lookup(std::string_view name, std::string_view tag) {
    return table_.call("ollama_registry_info", args(name, tag));
  }
  std::string catalog() { return table_.call("model_catalog_remote", "{}"); }

  // Each case's manifest goes to a model of its own, so that the request log
  // of one case says what that case sent.
  void put_model(std::string_view name, std::string_view manifest) {
    // The path is relative to the server's root, without a leading slash, and the tag is fixed, so
    // callers look the model up as "latest".
    server_.put("v2/library/" + std::string(name) + "/manifests/latest", manifest);
  }
  std::string blob_path(std::string_view name, std::string_view digest) {
    // Has the leading slash of a request path, as the log and behave() use it. Drop the slash with
    // substr(1) before giving the path to put().
    return "/v2/library/" + std::string(name) + "/blobs/" + std::string(digest);
  }

  // Declaration order matters: summary_ and registry_ are initialized from server_, so it must
  // come first. Destruction runs the other way, so the environment is restored while the server
  // still exists.
  test::ReleaseServer server_;
  json::object summary_;
  // Keeps a proxy configured on the machine from taking the requests meant for the local server.
  // Both spellings are set because HTTP clients differ in which one they read.
  test::ScopedEnv no_proxy_{"no_proxy", "*"};
  test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
  test::ScopedEnv registry_{std::string(kRegistrySetting), server_.base()};
  // Cleared so that a value from the developer's shell cannot reach a test.
  test::ScopedEnv registry_twin_{"VITE_" + std::string(kRegistrySetting), std::nullopt};
  test::AreaTable table_{register_registry_commands};
};

// Walks the summary that the tree's generator printed, so new families or tags in the tree are
// covered without a change here.
TEST_F(RegistryLookup, EveryModelOfTheTreeAnswersItsSizeConfigAndWeights) {
  std::vector<std::string> expected_paths;
  for (const json::value& family : summary_.at("families").as_array()) {
    const std::string name(family.at("family").as_string());
    for (const json::value& variant : family.at("tags").as_array()) {
      const auto& weights = variant.at("weights").as_object();
      // The command's answer is compared as serialized text, so a number sent as a string or an
      // additional member would fail as well.
      const json::object expected{
          {"parameters", variant.at("parameters")},
          {"quantization", variant.at("quantization")},
          {"size", variant.at("size")},
          {"weights",
           {{"digest", weights.at("digest")},
            {"size", weights.at("size")},
            {"url", server_.url(std::string(weights.at("path").as_string()))}}}};
      EXPECT_EQ(lookup(name, variant.at("tag").as_string()), "ok " + to_json(expected));
      // Pushed in the order of the requests, manifest first and then its config. The config's
      // digest is known only from the manifest, so the two cannot be swapped.
      expected_paths.emplace_back(variant.at("manifestPath").as_string());
      expected_paths.emplace_back(variant.at("config").at("path").as_string());
    }
  }
  // The manifest is asked for with the distribution manifest type, the
  // config blob without any Accept; the weights are never fetched here.
  EXPECT_EQ(server_.paths(), expected_paths);
  for (const json::object& request : server_.requests()) {
    const bool manifest = request.at("path").as_string().find("/manifests/") != json::string::npos;
    // A null in the log stands for a request without the header, so the config requests are
    // checked for its absence and not merely for another value.
    EXPECT_EQ(request.at("accept"), manifest ? json::value(kManifestAccept) : json::value(nullptr))
        << request.at("path");
  }
}

// A manifest layer; a member given as nothing is left out.
json::object layer(std::optional<std::string_view> type, std::optional<json::value> size,
                   std::optional<json::value> digest) {
  json::object out;
  // Leaving members out is a case of its own: a layer without a size adds 0 to the sum, and one
  // without a type is not taken for the weights.
  if (type) out["mediaType"] = *type;
  if (size) out["size"] = *size;
  if (digest) out["digest"] = *digest;
  return out;
}

TEST_F(RegistryLookup, TheManifestAndConfigShapeTheAnswer) {
  const std::string config_digest = digest_of('c');
  const std::string weights_digest = digest_of('d');
  const json::object config_ref{{"digest", config_digest}, {"mediaType", "application/json"}};
  // These 4096 bytes recur in the expected sizes: with a first layer of 10 the sum is 4106, with a
  // template layer of 7 it is 4103.
  const json::object model_layer = layer(kModelType, 4096, json::value(weights_digest));
  // Without a config reference there is nothing to ask for after the manifest, and the answer's
  // parameters and quantization are null.
  const auto manifest = [&](json::array layers, bool with_config = true) {
    json::object out{{"layers", std::move(layers)}};
    if (with_config) out["config"] = config_ref;
    return to_json(out);
  };
  // The address depends on the model's name, which differs from case to case, so a placeholder
  // stands in it until the loop below knows the name.
  const json::value weights = json::object{
      {"digest", weights_digest}, {"size", 4096}, {"url", "{library}/blobs/" + weights_digest}};
  struct Case {
    std::string name;
    std::string manifest;
    std::optional<std::string> config;  // the config blob's bytes; none: no blob
    json::object behaviour;             // for the config blob's path
    json::object expected;              // "{library}" in a text: the model's library address
    // Stays true where the config cannot be used, as with a 500 or an HTML body: the request is
    // still sent, and its failure costs the two config facts but not the answer.
    bool config_requested = true;
  };
  // In "sizes" only the non-negative integers count: 100 + 2000 = 2100, while 1.5, -5, "300",
  // 2000.0 and the missing size add nothing. In "digest-five" the first model layer decides: its
  // digest is the number 5, so weights is null although the second layer has a good digest. Config
  // values pass through as they are, so a model_type of 8 stays a number and an object stays an
  // object.
  const std::vector<Case> cases = {
      {"sizes",
       manifest({layer(std::nullopt, 100, std::nullopt), layer(std::nullopt, 2000, std::nullopt),
                 layer(std::nullopt, 1.5, std::nullopt), layer(std::nullopt, -5, std::nullopt),
                 layer(std::nullopt, "300", std::nullopt),
                 layer(std::nullopt, 2000.0, std::nullopt),
                 layer(std::nullopt, std::nullopt, std::nullopt)}),
       R"({"model_type":"8B","file_type":"Q4_0"})",
       {},
       {{"parameters", "8B"}, {"quantization", "Q4_0"}, {"size", 2100}, {"weights", nullptr}}},
      // A sum past the largest integer stays there rather than wrapping.
      {"sizes-huge",
       manifest({layer(std::nullopt, std::numeric_limits<std::uint64_t>::max(), std::nullopt),
                 layer(std::nullopt, 5, std::nullopt)}),
       "{}",
       {},
       {{"parameters", nullptr},
        {"quantization", nullptr},
        {"size", std::numeric_limits<std::uint64_t>::max()},
        {"weights", nullptr}}},
      {"digest-five",
       manifest({layer(kModelType, 10, json::value(5)), model_layer}),
       R"({"model_type":"1B"})",
       {},
       {{"parameters", "1B"}, {"quantization", nullptr}, {"size", 4106}, {"weights", nullptr}}},
      {"weights-unsized",
       manifest({layer(kModelType, std::nullopt, json::value(weights_digest))}),
       "{}",
       {},
       {{"parameters", nullptr},
        {"quantization", nullptr},
        {"size", 0},
        {"weights",
         {{"digest", weights_digest}, {"size", 0}, {"url", "{library}/blobs/" + weights_digest}}}}},
      {"weights-second",
       manifest({layer("application/vnd.ollama.image.template", 7, json::value("sha256:x")),
                 model_layer}),
       R"({"model_type":8,"file_type":{"q":[4]}})",
       {},
       {{"parameters", 8}, {"quantization", {{"q", {4}}}}, {"size", 4103}, {"weights", weights}}},
      {"config-500",
       manifest({model_layer}),
       R"({"model_type":"8B"})",
       json::object{{"status", 500}},
       {{"parameters", nullptr}, {"quantization", nullptr}, {"size", 4096}, {"weights", weights}}},
      {"config-html",
       manifest({model_layer}),
       std::nullopt,
       json::object{{"body", "<!doctype html><p>registry</p>"}},
       {{"parameters", nullptr}, {"quantization", nullptr}, {"size", 4096}, {"weights", weights}}},
      {"config-array",
       manifest({model_layer}),
       R"([{"model_type":"8B"}])",
       {},
       {{"parameters", nullptr}, {"quantization", nullptr}, {"size", 4096}, {"weights", weights}}},
      {"no-layers",
       to_json(json::object{{"config", config_ref}, {"layers", {{"size", 5}}}}),
       R"({"file_type":"F16"})",
       {},
       {{"parameters", nullptr}, {"quantization", "F16"}, {"size", 0}, {"weights", nullptr}}},
      // Digests go into addresses: only "sha256:" and 64 lower-case hex
      // digits are used, for the weights and for the config alike.
      {"digest-upper",
       manifest({layer(kModelType, 1, json::value("sha256:" + std::string(64, 'A')))}, false),
       std::nullopt,
       {},
       {{"parameters", nullptr}, {"quantization", nullptr}, {"size", 1}, {"weights", nullptr}},
       false},
      {"digest-climbs",
       to_json(json::object{{"config", {{"digest", "../../qwen3/manifests/0.6b"}}},
                            {"layers", {layer(kModelType, 1, json::value("sha256:../../x"))}}}),
       std::nullopt,
       {},
       {{"parameters", nullptr}, {"quantization", nullptr}, {"size", 1}, {"weights", nullptr}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_model(c.name, c.manifest);
    const std::string config_path = blob_path(c.name, config_digest);
    // A case without config bytes gets no file; "config-html" takes its body from the behaviour
    // instead.
    if (c.config) server_.put(config_path.substr(1), *c.config);
    server_.behave({{config_path, c.behaviour}});
    // Clears the request log after the set-up and before the lookup, so that paths() below tells
    // of this case alone.
    std::filesystem::remove(server_.root() / "requests.jsonl");

    std::string expected = to_json(c.expected);
    const std::string library = server_.url("/v2/library/" + c.name);
    // Replaces in the serialized text, since the placeholder sits inside a longer string. 9 is the
    // length of "{library}". Searching again from the start ends because the address put in does
    // not contain the placeholder.
    for (auto at = expected.find("{library}"); at != std::string::npos;
         at = expected.find("{library}"))
      expected.replace(at, 9, library);
    EXPECT_EQ(lookup(c.name, "latest"), "ok " + expected);
    std::vector<std::string> sent = {"/v2/library/" + c.name + "/manifests/latest"};
    // For the two refused-digest cases the list stays at the manifest alone, which shows that a
    // bad digest is dropped before an address is built from it.
    if (c.config_requested) sent.push_back(config_path);
    EXPECT_EQ(server_.paths(), sent);
  }
}

TEST_F(RegistryLookup, RefusedNamesAndTagsAnswerNullWithoutARequest) {
  struct Case {
    std::string name;
    std::string tag;
  };
  // Most rows pair one bad part with a good one, so that neither check can hide behind the other.
  // The characters tried would change the address: a slash or ".." moves to another path, "?"
  // starts a query and "%2F" is an encoded slash.
  const std::vector<Case> cases = {
      {"qwen3", ""},   {"", "latest"},     {"a/b", "latest"},  {"..", "latest"},
      {"qwen3", ".."}, {"qwen3", "."},     {"qwen3:8b", "x"},  {"qwen3", "8b?x=1"},
      {"qw en", "8b"}, {"qwen3", "8b%2F"}, {"qwén", "latest"}, {"qwen3", "latest\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup(c.name, c.tag), "ok null") << c.name << ":" << c.tag;
  }
  // One look at the log after the loop covers every case, as nothing has been sent before it in
  // this test.
  EXPECT_EQ(server_.paths(), std::vector<std::string>{});

  // A name with a version after a dot and a tag of every allowed character
  // pass: the registry is asked, and its 404 answers null.
  EXPECT_EQ(lookup("qwen2.5", "0.5b-Instruct_q4.K"), "ok null");
  // A refused name and a 404 both answer null, so the log is what tells that this name was
  // accepted and sent.
  EXPECT_EQ(server_.paths(),
            std::vector<std::string>{"/v2/library/qwen2.5/manifests/0.5b-Instruct_q4.K"});
}

TEST_F(RegistryLookup, TheManifestsAnswerDecidesBetweenNullAndAnError) {
  const std::string manifest = "/v2/library/qwen3/manifests/0.6b";
  // The text expected when the redirect limit is passed: it is reported like a general network
  // failure.
  const std::string network = http::describe_http_error(http::Error::other(""));
  struct Case {
    std::string what;
    json::object behaviour;
    std::string expected;
  };
  // Five redirects are followed and a sixth is not. The first chain goes from the manifest over
  // /hop/1 to /hop/4 and on to the copy, which makes five; the second has /hop/5 in between, which
  // makes six.
  const std::vector<Case> cases = {
      {"a status outside 200-299", {{manifest, {{"status", 500}}}}, "ok null"},
      {"a 200 that is not JSON",
       {{manifest, {{"body", "<html>registry</html>"}}}},
       R"(error "registry manifest is not JSON)"},
      {"a redirect to the same manifest at another path, five hops",
       {{manifest, {{"status", 302}, {"location", "/hop/1"}}},
        {"/hop/1", {{"status", 302}, {"location", "/hop/2"}}},
        {"/hop/2", {{"status", 302}, {"location", "/hop/3"}}},
        {"/hop/3", {{"status", 302}, {"location", "/hop/4"}}},
        {"/hop/4", {{"status", 302}, {"location", "/v2/library/qwen3/manifests/copy"}}}},
       R"(ok {"parameters":)"},
      {"six hops",
       {{manifest, {{"status", 302}, {"location", "/hop/1"}}},
        {"/hop/1", {{"status", 302}, {"location", "/hop/2"}}},
        {"/hop/2", {{"status", 302}, {"location", "/hop/3"}}},
        {"/hop/3", {{"status", 302}, {"location", "/hop/4"}}},
        {"/hop/4", {{"status", 302}, {"location", "/hop/5"}}},
        {"/hop/5", {{"status", 302}, {"location", "/v2/library/qwen3/manifests/copy"}}}},
       "error " + to_json(json::value(network))},
  };
  // The chains end at this copy because the manifest's own path is taken by the first redirect.
  // Its content is real, so the five-hop case can give a full answer.
  std::filesystem::copy_file(server_.root() / manifest.substr(1),
                             server_.root() / "v2/library/qwen3/manifests/copy");
  for (const Case& c : cases) {
    server_.behave(c.behaviour);
    const std::string answer = lookup("qwen3", "0.6b");
    // Only the beginning is compared: the successful answer is cut off after its first key here,
    // and its facts are checked in the tests above.
    EXPECT_TRUE(answer.starts_with(c.expected)) << c.what << ": " << answer;
  }

  // A manifest past the body bound is not read.
  server_.put("v2/library/huge/manifests/latest",
              R"({"layers":[],"pad":")" + std::string(kRegistryBodyLimit, 'x') + "\"}");
  // The padding alone fills the bound and the JSON around it adds 22 bytes. The text is
  // well-formed, so the size is the reason for the error and not the parsing.
  EXPECT_EQ(lookup("huge", "latest"),
            "error " + to_json(json::value("registry manifest is larger than 1048576 bytes")));
}

TEST_F(RegistryLookup, AFailedManifestRequestGivesTheNetworkOrTimeoutText) {
  const std::string refused = test::refused_base();
  // The function is called directly first and then through the command, so a difference between
  // the two would show in the error text.
  const auto refused_answer = ollama_registry_info(refused, "qwen3", "0.6b");
  ASSERT_FALSE(refused_answer);
  EXPECT_EQ(refused_answer.error(), http::describe_http_error(http::Error::connect("")));
  {
    // Hides the fixture's registry address until the end of this block; after that the setting
    // names the running server again.
    test::ScopedEnv registry(std::string(kRegistrySetting), refused);
    EXPECT_EQ(lookup("qwen3", "0.6b"),
              "error " + to_json(json::value(http::describe_http_error(http::Error::connect("")))));
  }
  // The limit bounds the request: a registry that keeps the answer back far
  // longer than it fails with the time-out text.
  server_.behave({{"/v2/library/qwen3/manifests/0.6b", {{"delayMs", 60'000}}}});
  // Called directly because the command's arguments carry no limit. The delay of 60,000 ms is 200
  // times the 300 ms allowed, so a slow machine does not change the outcome.
  const auto slow_answer = ollama_registry_info(server_.base(), "qwen3", "0.6b", 300ms);
  ASSERT_FALSE(slow_answer);
  EXPECT_EQ(slow_answer.error(), http::describe_http_error(http::Error::timeout("")));
}

// Needs no server, as registry_origin() is judged by its return value and by what it writes to
// stderr.
TEST(RegistryOrigin, OnlyAnHttpOriginReplacesThePublicRegistry) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> twin;
    std::string expected;
    bool reported;
  };
  const std::string builtin(kDefaultRegistry);
  // A blank setting counts as set: it gives the built-in registry without a message and keeps the
  // twin from being read. The twin counts only when the setting is unset. A trailing slash is
  // removed, but a path, a user part, another scheme or a missing scheme rejects the whole value.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, builtin, false},
      {"http://127.0.0.1:8123", std::nullopt, "http://127.0.0.1:8123", false},
      {"https://registry.example.org/", std::nullopt, "https://registry.example.org", false},
      {"   ", "http://127.0.0.1:1", builtin, false},
      {std::nullopt, "http://127.0.0.1:8124", "http://127.0.0.1:8124", false},
      {"http://127.0.0.1:8123/v2/library", std::nullopt, builtin, true},
      {"ftp://registry.example.org", std::nullopt, builtin, true},
      {"http://user@registry.example.org", std::nullopt, builtin, true},
      {"registry.example.org", std::nullopt, builtin, true},
  };
  for (const Case& c : cases) {
    test::ScopedEnv value(std::string(kRegistrySetting), c.value);
    test::ScopedEnv twin("VITE_" + std::string(kRegistrySetting), c.twin);
    ::testing::internal::CaptureStderr();
    const std::string origin = registry_origin();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(origin, c.expected) << c.value.value_or("(unset)");
    if (c.reported) {
      // Exactly one line is expected, and it has to name the setting so that the user can find the
      // value that was ignored.
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find(kRegistrySetting), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
    }
  }
}

TEST_F(RegistryLookup, TheCatalogueComesFromItsSettingOrTheApiOrigin) {
  const std::string catalog_path(summary_.at("catalogPath").as_string());
  // The leading slash must go: joining a path with an absolute one discards the left side, and the
  // file would be sought outside the tree.
  std::ifstream catalog_file(server_.root() / catalog_path.substr(1));
  // Parsed and serialized again so that the file's spacing does not matter when the text is
  // compared with the command's answer.
  const std::string catalog_text = to_json(*parse_json(
      std::string(std::istreambuf_iterator<char>(catalog_file), std::istreambuf_iterator<char>())));
  server_.put("mirror/catalog.json", R"({"families":[],"mirror":true})");
  // Given as the twin where the twin must not be read: if it were, the answer would be a
  // connection error instead of a catalogue.
  const std::string refused = test::refused_base() + "/api/desktop/model-catalog";
  const std::string html_url = server_.url("/html/catalog");
  struct Case {
    std::string what;
    std::optional<std::string> value;
    std::optional<std::string> twin;
    std::string expected;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"the setting, path and query as given",
       server_.url("/mirror/catalog.json?v=2"),
       refused,
       R"(ok {"families":[],"mirror":true})",
       {"/mirror/catalog.json"}},
      {"blank: the API origin; the twin is not read",
       "  \t",
       refused,
       "ok " + catalog_text,
       {catalog_path}},
      {"unset: the twin",
       std::nullopt,
       server_.url("/mirror/catalog.json"),
       R"(ok {"families":[],"mirror":true})",
       {"/mirror/catalog.json"}},
      {"unset, no twin: the API origin",
       std::nullopt,
       std::nullopt,
       "ok " + catalog_text,
       {catalog_path}},
      {"an HTML page with 200",
       html_url,
       std::nullopt,
       "error " + to_json(json::value("config:сервер вернул HTML вместо JSON (" + html_url + ")")),
       {"/html/catalog"}},
      {"a refused port",
       refused,
       std::nullopt,
       "error " + to_json(json::value(http::describe_http_error(http::Error::connect("")))),
       {}},
  };
  // The page begins with a line break, so HTML has to be recognized past leading white space.
  server_.behave({{"/html/catalog", {{"body", "\n<!doctype html><title>Zendrik</title>"}}}});
  // The maker's API origin is the design files address's origin.
  test::ScopedEnv design("ZENDRIK_DESIGN_FILES_URL", server_.url("/api/design/files"));
  test::ScopedEnv design_twin("VITE_ZENDRIK_DESIGN_FILES_URL", std::nullopt);
  test::ScopedEnv site("ZENDRIK_SITE_ORIGIN", std::nullopt);
  for (const Case& c : cases) {
    test::ScopedEnv value("ZENDRIK_MODEL_CATALOG_URL", c.value);
    test::ScopedEnv twin("VITE_ZENDRIK_MODEL_CATALOG_URL", c.twin);
    // Needed because several cases ask for the same path, and the refused port must show an empty
    // list.
    std::filesystem::remove(server_.root() / "requests.jsonl");
    EXPECT_EQ(catalog(), c.expected) << c.what;
    EXPECT_EQ(server_.paths(), c.paths) << c.what;
  }
}

}  // namespace
}  // namespace zendrik::model_library::registry_test
