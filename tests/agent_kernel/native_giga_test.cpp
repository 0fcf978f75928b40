// A GigaChat model call: the executor starts the GigaChat proxy for the
// call's source with the scope named in the base, and streams the call
// through the proxy's translated route to stands-ins/gigachat.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "agent_kernel/native_executor.h"
#include "giga_proxy/giga_standin.h"
#include "support/temp_dir.h"

namespace zendrik::agent_kernel {
namespace {

namespace json = boost::json;
using giga_proxy::test_support::environment;
using giga_proxy::test_support::StandIn;

TEST(NativeStreamsGiga, GigachatGoesThroughTheProxyWithTheScopeOfTheBase) {
  auto& env = environment();
  zendrik::test::TempDir dir;
  NativeOptions options;
  options.services = unavailable_services();
  options.keys = [](std::string_view provider) {
    EXPECT_EQ(provider, "gigachat");
    return std::expected<std::optional<std::string>, std::string>(std::string("giga-key"));
  };
  auto ex = NativeExecutor::create(nullptr, dir.path(), std::move(options)).value();
  const std::string source = StandIn::origin(env.stand_in->api) + "/api/v1";
  const struct {
    std::string base, scope;
  } cases[] = {
      {"https://gigachat.invalid/GIGACHAT_API_CORP/v1", "GIGACHAT_API_CORP"},
      {"https://gigachat.invalid/api/v1/", "GIGACHAT_API_PERS"},
  };
  int n = 0;
  for (const auto& c : cases) {
    env.stand_in->control("POST", "/reset");
    const std::string id = "g" + std::to_string(++n);
    json::object payload;
    payload["id"] = id;
    payload["binding"] =
        json::object{{"provider", "gigachat"}, {"baseUrl", c.base}, {"modelSourceUrl", source}};
    std::string base = c.base;
    while (base.ends_with('/')) base.pop_back();
    payload["url"] = base + "/chat/completions";
    payload["body"] =
        R"({"model":"GigaChat","stream":true,"messages":[{"role":"user","content":"Привет"}]})";
    payload["headers"] =
        json::object{{"x-zendrik-run-id", "run-7"}, {"x-zendrik-budgeted", std::string(257, '1')}};
    json::object frame{{"nativeId", n}, {"method", "ModelOpen"}, {"payload", payload}};
    auto opened = ex->call(frame);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->at("status"), 200) << json::serialize(*opened);
    std::size_t chunks = 0;
    for (int i = 0; i < 100; ++i) {
      json::object read{{"nativeId", 0}, {"method", "ModelRead"}, {"payload", {{"id", id}}}};
      auto chunk = ex->call(read);
      ASSERT_TRUE(chunk) << chunk.error();
      if (chunk->at("done") == true) break;
      ++chunks;
    }
    EXPECT_GT(chunks, 0u);
    // The proxy asked for a token of the base's scope with the stored key,
    // and the translated request reached the GigaChat API.
    const json::value oauth = env.stand_in->control("GET", "/oauth-requests");
    ASSERT_FALSE(oauth.as_array().empty()) << c.base;
    EXPECT_EQ(oauth.as_array().back().at("body").as_string(), "scope=" + c.scope);
    EXPECT_FALSE(env.stand_in->requests_of("giga-key").empty()) << c.base;
  }
}

}  // namespace
}  // namespace zendrik::agent_kernel
