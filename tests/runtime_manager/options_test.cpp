// RuntimeOptions as the dispatcher reads it from "payload", and the
// effective log level.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lib/json.h"
#include "runtime_app.h"
#include "runtime_manager/options.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

// Sets the twelve options in the order of the array form, with the same values as the array row
// and the object row of the test below. A new option has to be added in all three places, and in
// the row of nulls.
RuntimeOptions all_set() {
  RuntimeOptions o;
  o.base_url = "http://127.0.0.1:9";
  o.models_dir = "/m";
  o.context_length = 1;
  o.idle_timeout_seconds = 2;
  o.expose_to_network = true;
  o.channel = "beta";
  o.manifest_base_url = "http://manifests";
  o.start_after_install = false;
  o.local_build_dir = "/b";
  o.log_level = "warn";
  o.memory_guard = "off";
  o.compute = "cpu";
  return o;
}

// Lets a row tell an explicit 0, which is kept, from an absent value.
RuntimeOptions with_context(std::optional<std::uint32_t> value) {
  RuntimeOptions o;
  o.context_length = value;
  return o;
}

// A payload may be an object or an array of exactly twelve values; eleven or thirteen are refused.
// Null for a single option means unset, but null as the payload is refused. Integers must fit 32
// bits, so 4294967295 passes and 4294967296 does not, and 8192.0 or 1e3 are refused for being
// written as floating point. Keys are case-sensitive and unknown ones ignored, so "BaseUrl" leaves
// the defaults.
TEST(RuntimeOptions, ReadFromPayloadOrRefusedBeforeTheCommandRuns) {
  struct Row {
    std::string payload;
    std::optional<RuntimeOptions> expected;  // nothing: refused
  };
  const std::string twelve_nulls = "[null,null,null,null,null,null,null,null,null,null,null,null]";
  const std::vector<Row> rows = {
      {"{}", RuntimeOptions{}},
      {twelve_nulls, RuntimeOptions{}},
      {"[null,null,null,null,null,null,null,null,null,null,null]", std::nullopt},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null]", std::nullopt},
      {R"(["http://127.0.0.1:9","/m",1,2,true,"beta","http://manifests",false,"/b","warn","off","cpu"])",
       all_set()},
      {R"({"baseUrl":"http://127.0.0.1:9","modelsDir":"/m","contextLength":1,"idleTimeoutSeconds":2,
           "exposeToNetwork":true,"channel":"beta","manifestBaseUrl":"http://manifests",
           "startAfterInstall":false,"localBuildDir":"/b","logLevel":"warn","memoryGuard":"off",
           "compute":"cpu"})",
       all_set()},
      {"null", std::nullopt},
      {R"("{}")", std::nullopt},
      {"5", std::nullopt},
      {"true", std::nullopt},
      {R"({"contextLength":-1})", std::nullopt},
      {R"({"contextLength":4294967296})", std::nullopt},
      {R"({"contextLength":4294967295})", with_context(4294967295u)},
      {R"({"contextLength":8192.0})", std::nullopt},
      {R"({"idleTimeoutSeconds":1e3})", std::nullopt},
      {R"({"contextLength":"8192"})", std::nullopt},
      {R"({"exposeToNetwork":"yes"})", std::nullopt},
      {R"({"exposeToNetwork":"true"})", std::nullopt},
      {R"({"baseUrl":8100})", std::nullopt},
      {R"({"BaseUrl":"http://elsewhere:1","foo":1})", RuntimeOptions{}},
      {R"({"contextLength":0})", with_context(0)},
      {R"({"contextLength":null})", RuntimeOptions{}},
  };
  test::RuntimeApp app;
  // The fake dialog returns this path, so an accepted payload is recognisable by the command's
  // answer.
  app.fake_dialogs().answer = std::filesystem::path("/chosen");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload);
    auto json = parse_json(row.payload);
    ASSERT_TRUE(json) << json.error();
    auto read = JsonType<RuntimeOptions>::read(*json);
    // Must stop the test on a mismatch, since the next step dereferences both values.
    ASSERT_EQ(read.has_value(), row.expected.has_value());
    if (row.expected) {
      EXPECT_TRUE(*read == *row.expected);
    }

    // Through the dispatcher: a refusal names the argument and the command,
    // and the command's body (which would show a dialog) never runs.
    const std::size_t shown_before = app.fake_dialogs().shown.size();
    auto answer = app.call("runtime_manager_choose_import_dir",
                           fmt::format(R"({{"payload":{}}})", row.payload));
    EXPECT_EQ(answer.ok, row.expected.has_value());
    if (row.expected) {
      EXPECT_EQ(answer.value, boost::json::value("/chosen"));
      EXPECT_EQ(app.fake_dialogs().shown.size(), shown_before + 1);
    } else {
      ASSERT_TRUE(answer.value.is_string());
      EXPECT_TRUE(std::string_view(answer.value.get_string())
                      .starts_with("invalid args `payload` for command "
                                   "`runtime_manager_choose_import_dir`: "))
          << answer.value;
      EXPECT_EQ(app.fake_dialogs().shown.size(), shown_before);
    }
  }
  // A key that is absent altogether gets its own message, different from the one for a payload of
  // the wrong shape.
  auto missing = app.call("runtime_manager_choose_import_dir", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(
      missing.value,
      boost::json::value("command runtime_manager_choose_import_dir missing required key payload"));
}

// The option counts only if it is a known level in exact spelling: "WARN" gives way to the
// environment, and "trace" without one ends at "info". The environment value, in contrast, is
// passed on as it stands, even when empty, padded with blanks or unknown; only bytes that are not
// valid UTF-8 fall back to "info".
TEST(RuntimeOptions, LogLevel) {
  struct Row {
    std::optional<std::string> option;
    std::optional<std::string> env;
    std::string expected;
  };
  const Row rows[] = {
      {"warn", "error", "warn"},
      {"debug", std::nullopt, "debug"},
      {"WARN", "error", "error"},
      {"trace", std::nullopt, "info"},
      {std::nullopt, "verbose", "verbose"},
      {std::nullopt, "", ""},
      {std::nullopt, " debug ", " debug "},
      {std::nullopt, std::string("\xff"), "info"},
      {std::nullopt, std::nullopt, "info"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} / {}", row.option.value_or("-"), row.env.value_or("-")));
    // Set for every row, including those without a value, so that a LOG_LEVEL of the host cannot
    // reach the rows that expect the default.
    test::ScopedEnv env("LOG_LEVEL", row.env);
    // Holds a valid level on purpose: if it were read, the rows that expect "info" would yield
    // "error".
    test::ScopedEnv twin("VITE_LOG_LEVEL", "error");  // never consulted
    RuntimeOptions options;
    options.log_level = row.option;
    EXPECT_EQ(runtime_log_level(options), row.expected);
  }
}

}  // namespace
}  // namespace zendrik::runtime_manager
