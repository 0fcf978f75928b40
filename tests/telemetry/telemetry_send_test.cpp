// telemetry_send as the interface calls it, through the command table,
// against the loopback test server: what each answer becomes, the request the
// service receives, the failures, and where the batch goes for each setting
// of the endpoint.
#include "telemetry/send.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/auth_state.h"
#include "http/headers.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "support/free_port.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"

namespace zendrik::telemetry::send_test {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// The Cyrillic property name and value let the body check cover text beyond ASCII as well.
constexpr std::string_view kPayload =
    R"({"install_id":"5f0c","context":{"os":"linux","locale":"ru-RU"},)"
    R"("events":[{"name":"app_open","at":"2026-01-02T03:04:05Z","props":{"экран":"чат"}}]})";

// The payload goes in as raw JSON, not as a quoted string, so it must be valid JSON itself.
std::string call_args(std::string_view payload) {
  return "{\"payload\":" + std::string(payload) + "}";
}

// A JSON string of exactly `bytes` bytes, quotes included.
std::string json_text_of_size(std::size_t bytes) {
  // Two bytes go to the quotes: a size of 10 gives eight letters. The size must be at least 2, or
  // the unsigned subtraction wraps.
  return "\"" + std::string(bytes - 2, 'a') + "\"";
}

// The answer as the fixture prints it, shortened for a failure message.
std::string shown(const std::string& answer) {
  return answer.size() <= 200 ? answer : answer.substr(0, 200) + "…";
}

// Calls the command by name through a real command table. The environment guards are declared
// before the table, so they are in force when the commands register and are undone after the table
// is gone.
class TelemetrySend : public ::testing::Test {
 protected:
  TelemetrySend() {
    table_.states().manage(std::make_shared<auth::AuthState>());
    EXPECT_TRUE(table_.errors().empty());
  }

  std::string send(std::string_view payload = kPayload) {
    return table_.call("telemetry_send", call_args(payload));
  }

  // A "*" in both spellings turns proxies off for every host by the usual convention, so a proxy
  // set on the machine does not come between the test and its loopback server.
  test::ScopedEnv no_proxy_{"no_proxy", "*"};
  test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
  // Cleared so that the machine's own settings cannot choose the endpoint; a test that needs the
  // twin sets it on top.
  test::ScopedEnv twin_{"VITE_ZENDRIK_TELEMETRY_URL", std::nullopt};
  test::ScopedEnv site_{"ZENDRIK_SITE_ORIGIN", std::nullopt};
  test::AreaTable table_{register_commands};
};

// A 2xx answer is a success whatever its body: JSON within the limit is passed on, and HTML, an
// empty, oversized or broken body becomes null. Other statuses become an error with their number.
TEST_F(TelemetrySend, EachAnswerOfTheServiceBecomesTheCallsResult) {
  // The limit counts the quotes too: this text is accepted, and the same text one byte longer
  // gives null.
  const std::string exactly_limit = json_text_of_size(kMaxAnswerBytes);
  const test::HeaderList json = {{"Content-Type", "application/json"}};
  struct Case {
    std::string_view what;
    test::Handler handler;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"204 without a body", test::reply(204), "ok null"},
      {"202 with a JSON object", test::reply(202, json, R"({"ok":1})"), R"(ok {"ok":1})"},
      {"200 with an HTML page", test::reply(200, {{"Content-Type", "text/html"}}, "<p>hi</p>"),
       "ok null"},
      {"200 with an empty body", test::reply(200, json, ""), "ok null"},
      {"500", test::reply(500, json, R"({"error":"down"})"), R"(error "HTTP 500")"},
      {"a redirect, not followed", test::redirect(302, "/elsewhere"), R"(error "HTTP 302")"},
      {"JSON of exactly the limit", test::reply(200, json, exactly_limit), "ok " + exactly_limit},
      {"JSON one byte past the limit",
       test::reply(200, json, json_text_of_size(kMaxAnswerBytes + 1)), "ok null"},
      {"a body cut short", test::cut_body(R"({"ok")", 100), "ok null"},
  };
  for (const auto& c : cases) {
    // A fresh server for each case starts its request count at zero.
    LoopbackServer server(c.handler);
    test::ScopedEnv endpoint("ZENDRIK_TELEMETRY_URL", server.url("/api/desktop/telemetry"));
    const std::string answer = send();
    EXPECT_TRUE(answer == c.expected) << c.what << ": " << shown(answer);
    // One request shows that a 500 is not retried and that the redirect's target is not asked for
    // on this server.
    EXPECT_EQ(server.requests().size(), 1u) << c.what;
  }
}

TEST_F(TelemetrySend, TheServiceReceivesThePayloadAsWrittenWithOnlyItsContentType) {
  LoopbackServer server(test::reply(204));
  test::ScopedEnv endpoint("ZENDRIK_TELEMETRY_URL", server.url("/collect?v=1"));
  ASSERT_EQ(send(), "ok null");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/collect?v=1");
  // Compared with the payload parsed and written out again, so spacing in the constant plays no
  // part.
  EXPECT_EQ(request.body, to_json(*parse_json(kPayload)));
  // Besides the framing, the one header is the content type: no cookie,
  // credentials, user agent or Accept.
  test::HeaderList sent;
  for (const auto& header : request.headers) {
    // Host and Content-Length come with any HTTP/1.1 request that has a body of known length;
    // whatever else is sent must appear in the expected list.
    if (!http::same_name(header.first, "Host") && !http::same_name(header.first, "Content-Length"))
      sent.push_back(header);
  }
  EXPECT_EQ(sent, (test::HeaderList{{"Content-Type", "application/json"}}));
}

// The part before the colon is a tag, the rest the text for the user. A refused connection and an
// address that cannot be parsed share the tag "network" but differ in text.
TEST_F(TelemetrySend, AFailedExchangeGivesTheTaggedNetworkText) {
  struct Case {
    std::string endpoint;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/api/desktop/telemetry",
       R"(error "network:Нет соединения с сервером. Проверьте интернет.")"},
      {"not a url", R"(error "network:Сетевая ошибка. Попробуйте ещё раз.")"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv endpoint("ZENDRIK_TELEMETRY_URL", c.endpoint);
    EXPECT_EQ(send(), c.expected) << c.endpoint;
  }
}

TEST_F(TelemetrySend, AServiceThatNeverAnswersEndsAtTheLimit) {
  // The real limit is pinned by value, because the exchange below passes its own limit of one
  // second to keep the test short.
  EXPECT_EQ(kSendLimit, 15s);  // the bound command's limit
  LoopbackServer server([](const test::RecordedRequest&, test::Exchange& exchange) {
    exchange.stall(10min);  // the server's stop wakes it
  });
  const auto answer =
      post_telemetry(*parse_json(kPayload), server.url("/api/desktop/telemetry"), 1s);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "timeout:Сервер не отвечает. Попробуйте ещё раз.");
  // The request did arrive, and the timeout did not lead to a second one.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Three servers stand for the three places a batch can go; the one whose request count grows shows
// which setting won.
TEST_F(TelemetrySend, TheEndpointSettingIsUsedAsItStandsElseTheApiOrigin) {
  LoopbackServer own(test::reply(204));
  LoopbackServer twin(test::reply(204));
  LoopbackServer api(test::reply(204));
  // The maker's API origin is the origin of the design files address.
  test::ScopedEnv design_files("ZENDRIK_DESIGN_FILES_URL", api.url("/api/design/files"));
  struct Case {
    std::string_view what;
    std::optional<std::string> own_value, twin_value;
    const LoopbackServer* receiver;
    std::string target;
  };
  // Blank and unset differ: a blank own setting ends the search and gives the default, while an
  // unset one lets the twin be read. The default keeps the origin of the design files address and
  // replaces its path.
  const std::vector<Case> cases = {
      {"set", own.url("/t/own"), twin.url("/t/twin"), &own, "/t/own"},
      {"blank: the default, the twin unread", " \t ", twin.url("/t/twin"), &api,
       "/api/desktop/telemetry"},
      {"unset: the twin", std::nullopt, twin.url("/t/twin"), &twin, "/t/twin"},
      {"neither: the default", std::nullopt, std::nullopt, &api, "/api/desktop/telemetry"},
  };
  for (const auto& c : cases) {
    // The servers live through all the cases and their counts add up, so each case is judged by
    // growth: one more request at the receiver, none at the other two.
    const std::size_t before[] = {own.requests().size(), twin.requests().size(),
                                  api.requests().size()};
    {
      // Both guards end with this block, so the next case starts from the fixture's environment.
      test::ScopedEnv own_setting("ZENDRIK_TELEMETRY_URL", c.own_value);
      test::ScopedEnv twin_setting("VITE_ZENDRIK_TELEMETRY_URL", c.twin_value);
      EXPECT_EQ(send(), "ok null") << c.what;
    }
    const LoopbackServer* servers[] = {&own, &twin, &api};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto requests = servers[i]->requests();
      const bool chosen = servers[i] == c.receiver;
      // Stops the test on a wrong count, since back() below needs at least one request.
      ASSERT_EQ(requests.size(), before[i] + (chosen ? 1 : 0)) << c.what << ", server " << i;
      if (chosen) {
        EXPECT_EQ(requests.back().target, c.target) << c.what;
      }
    }
  }
}

// No server is started: the error comes from the check of the arguments, before an exchange
// begins.
TEST_F(TelemetrySend, AMissingPayloadIsTheDispatchersArgumentError) {
  EXPECT_EQ(table_.call("telemetry_send", "{}"),
            R"(error "command telemetry_send missing required key payload")");
}

}  // namespace
}  // namespace zendrik::telemetry::send_test
