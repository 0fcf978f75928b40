// URL building against answers of Node's WHATWG URL and URLSearchParams
// (fixtures/url_golden.json, made by make-url-golden.mjs), and the site
// origin setting.
#include "auth/auth_urls.h"
#include "auth/form_encoding.h"
#include "auth/provider_config.h"
#include "auth/site.h"
#include "fixture_json.h"
#include "http/url.h"
#include "support/scoped_env.h"

namespace zendrik::auth {
namespace {

using boost::json::value;
using test::auth_fixture;
using test::ScopedEnv;
using test::text_of;

// Checks URL building and the origin settings, partly against answers recorded from Node and
// partly against small tables written here. The fixture clears four environment variables, so a
// test starts from the built-in origin and sets just the variable it studies through a nested
// ScopedEnv. The golden tests walk one array of golden_, feed each input to the code and compare
// the resulting text. The same notices_ object is passed to the origin lookups within a test, and
// the fixture builds a new one for the next test.
class Urls : public ::testing::Test {
 protected:
  // The built-in origin, whatever the test environment sets.
  ScopedEnv site_{"ZENDRIK_SITE_ORIGIN", std::nullopt};
  ScopedEnv vite_site_{"VITE_ZENDRIK_SITE_ORIGIN", std::nullopt};
  ScopedEnv design_{"ZENDRIK_DESIGN_FILES_URL", std::nullopt};
  ScopedEnv vite_design_{"VITE_ZENDRIK_DESIGN_FILES_URL", std::nullopt};
  value golden_ = auth_fixture("url_golden.json");
  SiteOriginNotices notices_;
};

TEST_F(Urls, FormSerializerMatchesUrlSearchParams) {
  for (const value& row : golden_.at("form").as_array()) {
    // A vector of pairs rather than a map, so the order of the pairs and repeated names reach the
    // serializer as the fixture lists them.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const value& pair : row.at("pairs").as_array())
      pairs.emplace_back(text_of(pair.at(0)), text_of(pair.at(1)));
    EXPECT_EQ(form_serialize(pairs), text_of(row.at("encoded")));
  }
}

TEST_F(Urls, PairsGoAfterTheExistingQueryUnchanged) {
  // The rows cover a missing query, which gains "?", an empty one, which gains no "&", and a
  // filled one, whose %2f, %20 and bare z must stay as written. With a fragment the pair goes
  // before "#". The blank in "b c" becomes "+" by form encoding.
  struct Row {
    std::string_view url, expected;
  } rows[] = {
      {"https://h/p", "https://h/p?a=b+c"},
      {"https://h/p?", "https://h/p?a=b+c"},
      {"https://h/p?x=%2f%20y&z", "https://h/p?x=%2f%20y&z&a=b+c"},
      {"https://h/p?q#frag", "https://h/p?q&a=b+c#frag"},
  };
  for (const Row& row : rows) {
    auto url = http::parse_url(row.url);
    ASSERT_TRUE(url) << row.url;
    append_form_pairs(*url, {{"a", "b c"}});
    EXPECT_EQ(url->buffer(), row.expected);
  }
}

TEST_F(Urls, ApiOriginMatchesWhatwgOrigin) {
  for (const value& row : golden_.at("apiOrigin").as_array()) {
    const std::string input = text_of(row.at("input"));
    // Lives for one pass of the loop, so no row sees the input of the row before it.
    ScopedEnv design("ZENDRIK_DESIGN_FILES_URL", input);
    std::string expected = text_of(row.at("origin"));
    // A row marked {site} expects the fallback: its input yields no origin of its own.
    if (expected == "{site}") expected = std::string(builtin_site_origin());
    EXPECT_EQ(zendrik_api_origin(notices_), expected) << input;
  }
}

TEST_F(Urls, ApiOriginDefaultsAndTwin) {
  EXPECT_EQ(zendrik_api_origin(notices_), builtin_site_origin());
  {
    // Just the origin is taken: port 9 stays and the path /x goes.
    ScopedEnv twin("VITE_ZENDRIK_DESIGN_FILES_URL", "https://twin.example:9/x");
    EXPECT_EQ(zendrik_api_origin(notices_), "https://twin.example:9");
    // A blank own value counts as absent and hides the twin.
    ScopedEnv blank("ZENDRIK_DESIGN_FILES_URL", "  ");
    EXPECT_EQ(zendrik_api_origin(notices_), builtin_site_origin());
  }
  // Both design variables are unset again here, because their ScopedEnv objects ended with the
  // block above, so the site origin decides.
  ScopedEnv site("ZENDRIK_SITE_ORIGIN", "http://127.0.0.1:4321");
  EXPECT_EQ(zendrik_api_origin(notices_), "http://127.0.0.1:4321");
}

TEST_F(Urls, YandexSignInUrlMatchesNode) {
  for (const value& row : golden_.at("yandex").as_array()) {
    const std::string input = text_of(row.at("input"));
    auto parsed = http::parse_url(input);
    // Rows that expect an error must parse too: the error compared below comes from
    // yandex_sign_in_url, not from the parser.
    ASSERT_TRUE(parsed) << input << ": " << parsed.error();
    auto result = auth_urls::yandex_sign_in_url(*parsed);
    if (const auto* error = row.as_object().if_contains("error")) {
      ASSERT_FALSE(result) << input;
      EXPECT_EQ(result.error(), text_of(*error)) << input;
    } else {
      ASSERT_TRUE(result) << input << ": " << result.error();
      EXPECT_EQ(result->buffer(), text_of(row.at("url"))) << input;
    }
  }
}

TEST_F(Urls, SiteOriginSetting) {
  struct Row {
    std::optional<std::string> value;
    std::string expected;  // "" for the built-in origin
  } rows[] = {
      {std::nullopt, ""},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"http://127.0.0.1:8787/", "http://127.0.0.1:8787"},
      {"HTTPS://Stand.In:443", "https://stand.in"},
      {"http://127.0.0.1:8787/site", ""},
      {"http://127.0.0.1:8787?x", ""},
      {"http://u@127.0.0.1", ""},
      {"ftp://127.0.0.1", ""},
      {"127.0.0.1:8787", ""},
      {"   ", ""},
  };
  for (const Row& row : rows) {
    ScopedEnv site("ZENDRIK_SITE_ORIGIN", row.value);
    const std::string expected =
        row.expected.empty() ? std::string(builtin_site_origin()) : row.expected;
    EXPECT_EQ(site_origin(notices_), expected) << row.value.value_or("(unset)");
    EXPECT_EQ(remote_auth_config_url(notices_),
              expected + "/.well-known/zendrik-desktop-auth.json");
    EXPECT_EQ(second_remote_auth_config_url(notices_),
              expected + "/.well-known/zendrik-kavorent-auth.json");
    EXPECT_EQ(zendrik_id_api_base(notices_, nullptr), expected + "/api/id");
  }
}

TEST_F(Urls, IdApiBaseCandidates) {
  // The outer idApiBaseUrl is a number and is passed over for the one under auth, which is
  // returned untrimmed, with its slash and blank.
  auto config = parse_json(R"({"idApiBaseUrl":7,"auth":{"idApiBaseUrl":"https://b/api/id/ "}})");
  ASSERT_TRUE(config);
  EXPECT_EQ(zendrik_id_api_base(notices_, *config), "https://b/api/id/ ");
  // The environment variable wins over the same config, and its trailing slash stays as well.
  ScopedEnv own("ZENDRIK_ID_API_BASE_URL", "https://env/api/id/");
  EXPECT_EQ(zendrik_id_api_base(notices_, *config), "https://env/api/id/");
}

}  // namespace
}  // namespace zendrik::auth
