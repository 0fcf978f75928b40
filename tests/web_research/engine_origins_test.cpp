// The engine origin settings and which hosts count as DuckDuckGo's.
#include "web_research/engine_origins.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace zendrik::web_research {
namespace {

using Value = std::optional<std::string>;

// One setting at a time, the others unset: the origin used and whether the
// value was reported as ignored.
TEST(EngineOrigins, OnlyHttpOriginsReplaceTheDefaults) {
  struct Row {
    Value value;
    std::string origin;  // empty: the engine's default stays
    bool reported;
  } rows[] = {
      {std::nullopt, "", false},
      {"   ", "", false},
      {"http://engines.test:8080", "http://engines.test:8080", false},
      {"http://engines.test:8080/", "http://engines.test:8080", false},
      {"https://search.example", "https://search.example", false},
      {"http://127.0.0.1:9", "http://127.0.0.1:9", false},
      {"https://search.example/html/", "", true},
      {"https://search.example/?q=1", "", true},
      {"https://search.example#top", "", true},
      {"https://user@search.example", "", true},
      {"https://user:secret@search.example", "", true},
      {"ftp://search.example", "", true},
      {"search.example", "", true},
  };
  const EngineOrigins defaults;
  struct Setting {
    std::string_view name;
    std::string EngineOrigins::*field;
  } settings[] = {
      {kDuckDuckGoHtmlSetting, &EngineOrigins::duckduckgo_html},
      {kDuckDuckGoLiteSetting, &EngineOrigins::duckduckgo_lite},
      {kBingSetting, &EngineOrigins::bing},
      {kGoogleSetting, &EngineOrigins::google},
  };
  for (const Setting& setting : settings) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(setting.name) + "=" + row.value.value_or("(unset)"));
      std::vector<std::unique_ptr<test::ScopedEnv>> environment;
      for (const Setting& other : settings) {
        environment.push_back(std::make_unique<test::ScopedEnv>(
            std::string(other.name), other.name == setting.name ? row.value : std::nullopt));
        environment.push_back(
            std::make_unique<test::ScopedEnv>("VITE_" + std::string(other.name), std::nullopt));
      }
      testing::internal::CaptureStderr();
      EngineOrigins origins = engine_origins();
      std::string warning = testing::internal::GetCapturedStderr();

      EngineOrigins expected = defaults;
      if (!row.origin.empty()) expected.*setting.field = row.origin;
      EXPECT_EQ(origins.duckduckgo_html, expected.duckduckgo_html);
      EXPECT_EQ(origins.duckduckgo_lite, expected.duckduckgo_lite);
      EXPECT_EQ(origins.bing, expected.bing);
      EXPECT_EQ(origins.google, expected.google);
      EXPECT_EQ(std::ranges::count(warning, '\n'), row.reported ? 1 : 0) << warning;
      if (row.reported) {
        EXPECT_NE(warning.find(setting.name), std::string::npos) << warning;
      }
    }
  }
}

TEST(EngineOrigins, DuckDuckGoHostsAreItsDomainAndBothOrigins) {
  EngineOrigins moved;
  moved.duckduckgo_html = "http://engines.test:8080";
  moved.duckduckgo_lite = "http://lite.test:8081";
  moved.bing = "http://bing.test:8082";
  const EngineOrigins defaults;
  struct Row {
    const char* host;
    bool with_defaults;
    bool with_moved;
  } rows[] = {
      {"html.duckduckgo.com", true, true},
      {"lite.duckduckgo.com", true, true},
      {"duckduckgo.com", true, true},
      {"start.duckduckgo.com", true, true},
      {"engines.test", false, true},
      {"ENGINES.test", false, true},
      {"lite.test", false, true},
      {"bing.test", false, false},
      {"www.bing.com", false, false},
      {"www.google.com", false, false},
      {"duckduckgo.com.example", false, false},
      {"", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(is_duckduckgo_host(row.host, defaults), row.with_defaults);
    EXPECT_EQ(is_duckduckgo_host(row.host, moved), row.with_moved);
  }
}

}  // namespace
}  // namespace zendrik::web_research
