#include "auth/fetch_json.h"
#include "lib/json.h"
#include "support/http_responder.h"
#include "support/scoped_env.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zendrik::auth {
namespace {

using test::HttpResponder;
using test::ScriptedAnswer;

constexpr const char* kTimeoutText = "timeout:Сервер не отвечает. Попробуйте ещё раз.";
constexpr const char* kConnectText = "network:Нет соединения с сервером. Проверьте интернет.";
constexpr const char* kOtherText = "network:Сетевая ошибка. Попробуйте ещё раз.";

class FetchJson : public ::testing::Test {
 protected:
  // A proxy named in the environment must not take the loopback requests.
  test::ScopedEnv no_proxy_{"no_proxy", "*"};
  test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
};

TEST_F(FetchJson, SuccessGivesTheValueAndAsksForJson) {
  HttpResponder server({ScriptedAnswer::json(200, R"({"b":[1,2.5,"x"],"a":null})")});
  auto result = fetch_json(server.url("/config?x=1"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(to_json(*result), R"({"b":[1,2.5,"x"],"a":null})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/config?x=1");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
}

TEST_F(FetchJson, AnswersThatAreNotUsableJson) {
  struct Row {
    ScriptedAnswer answer;
    std::string expected;  // "{url}" stands for the requested URL
  } rows[] = {
      {ScriptedAnswer::text(404, "text/html", "<!doctype html><html><body>Not here</body></html>"),
       "config:сервер вернул HTML вместо JSON ({url})"},
      {ScriptedAnswer::text(200, "text/html", " \r\n\t<html><head></head></html>"),
       "config:сервер вернул HTML вместо JSON ({url})"},
      {ScriptedAnswer::text(404, "text/html", "<!DOCTYPE html><html></html>"),
       "config:сервер вернул невалидный JSON ({url})"},
      {ScriptedAnswer::text(200, "text/plain", ""), "config:сервер вернул невалидный JSON ({url})"},
      {ScriptedAnswer::json(200, R"({"a":1} trailing)"),
       "config:сервер вернул невалидный JSON ({url})"},
      {ScriptedAnswer::json(500, R"({"message":"Сервис недоступен: профилактика"})"),
       "config:Сервис недоступен: профилактика: HTTP 500 Internal Server Error"},
      {ScriptedAnswer::json(500, R"({"message":42})"),
       "config:Не удалось получить конфигурацию: HTTP 500 Internal Server Error"},
      {ScriptedAnswer::json(404, "[]"),
       "config:Не удалось получить конфигурацию: HTTP 404 Not Found"},
      {ScriptedAnswer::json(599, R"({"error":"x"})"),
       "config:Не удалось получить конфигурацию: HTTP 599"},
      {ScriptedAnswer::json(302, R"({"message":"no location"})"),
       "config:no location: HTTP 302 Found"},
      // The body is read as text: an invalid byte becomes U+FFFD.
      {ScriptedAnswer::json(503,
                            "{\"message\":\"a\xff"
                            "b\"}"),
       "config:a\uFFFDb: HTTP 503 Service Unavailable"},
  };
  for (const Row& row : rows) {
    HttpResponder server({row.answer});
    std::string url = server.url("/remote-config");
    std::string expected = row.expected;
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    SCOPED_TRACE(row.answer.body);
    auto result = fetch_json(url);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), expected);
  }
}

TEST_F(FetchJson, FollowsRedirects) {
  HttpResponder server({ScriptedAnswer::redirect(302, "/b"), ScriptedAnswer::redirect(307, "/c"),
                        ScriptedAnswer::redirect(301, "/d"), ScriptedAnswer::json(200, "[true]")});
  auto result = fetch_json(server.url("/a"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(to_json(*result), "[true]");
  std::vector<std::string> targets;
  for (const auto& request : server.requests()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
}

TEST_F(FetchJson, StopsAfterTenRedirects) {
  HttpResponder server({ScriptedAnswer::redirect(302, "/again")});
  auto result = fetch_json(server.url("/again"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kOtherText);
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST_F(FetchJson, OnlyHttpSchemes) {
  HttpResponder server({ScriptedAnswer::redirect(302, "file:///etc/os-release")});
  EXPECT_EQ(fetch_json(server.url("/")).error(), kOtherText);
  EXPECT_EQ(fetch_json("file:///etc/os-release").error(), kOtherText);
  EXPECT_EQ(fetch_json("http://127.0.0.1:99999/").error(), kOtherText);
  EXPECT_EQ(fetch_json(std::string_view("http://127.0.0.1/\0x", 19)).error(), kOtherText);
}

TEST_F(FetchJson, RefusedConnectionIsAConnectFailure) {
  std::string url = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/";
  EXPECT_EQ(fetch_json(url).error(), kConnectText);
}

TEST_F(FetchJson, DeadlineEndsASilentExchange) {
  HttpResponder server({ScriptedAnswer::silence()});
  // Long enough for the connection and the request on a busy machine; the
  // server never answers.
  auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(2));
  auto result = fetch_json(server.url("/slow"), deadline);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kTimeoutText);
  // The request was sent: the time-out came while waiting for the answer.
  EXPECT_TRUE(test::eventually([&] { return !server.requests().empty(); }));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FetchJson, PassedDeadlineSendsNothingFarDeadlineWaits) {
  HttpResponder server({ScriptedAnswer::json(200, "{}")});
  auto result = fetch_json(server.url("/"), std::chrono::steady_clock::now());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kTimeoutText);
  EXPECT_EQ(fetch_json(server.url("/"), std::chrono::steady_clock::time_point::min()).error(),
            kTimeoutText);
  EXPECT_TRUE(server.requests().empty());
  // A deadline in the far future leaves the exchange alone.
  auto far = fetch_json(server.url("/"), std::chrono::steady_clock::time_point::max());
  ASSERT_TRUE(far.has_value()) << far.error();
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace zendrik::auth
