// flow_http_request as the interface calls it: through the command table.
#include "flow_http/flow_http.h"
#include "lib/catalogue.h"
#include "lib/command_table.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "lib/thread_pools.h"
#include "support/http_responder.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_time.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <optional>
#include <thread>

namespace zendrik {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::LoopbackServer;
using test::RecordedRequest;

constexpr std::size_t kLimit = flow_http::kMaxBodyBytes;

class FlowHttp : public ::testing::Test {
 protected:
  // The handlers are registered and checked for errors before the table is frozen, and calls come
  // only after that. The test's own thread is named as the main thread.
  FlowHttp() {
    auto catalogue = parse_catalogue(builtin_catalogue_text());
    table_ = std::make_unique<CommandTable>(std::move(*catalogue));
    flow_http::register_commands(*table_);
    EXPECT_TRUE(table_->errors().empty());
    table_->freeze();
    table_->set_main_thread(std::this_thread::get_id());
  }

  // Starts a call; its answer arrives in the returned sink.
  std::shared_ptr<test::RecordingSink> start(const boost::json::object& args) {
    // The sink is shared between the caller and the Reply, so it outlives whichever of them
    // finishes first.
    auto sink = std::make_shared<test::RecordingSink>();
    table_->dispatch(app_, "flow_http_request", args, test::main_caller(), Reply(sink));
    return sink;
  }
  Answer call(const boost::json::object& args) {
    auto sink = start(args);
    // A call that gives no answer in 30 seconds fails the test here and yields a default Answer,
    // so that the sink's empty list is not indexed.
    EXPECT_TRUE(sink->wait_for(1, 30s));
    return sink->answers().empty() ? Answer{} : sink->answers()[0];
  }
  // The error text of a failed call ("" when it succeeded).
  std::string error_of(const boost::json::object& args) {
    // An unexpected success is reported with its value, then becomes "", so the caller's
    // comparison fails as well instead of throwing on a value that is not a string.
    Answer answer = call(args);
    EXPECT_FALSE(answer.ok) << to_json(answer.value);
    return answer.ok ? "" : std::string(answer.value.as_string());
  }
  boost::json::object result_of(const boost::json::object& args) {
    Answer answer = call(args);
    EXPECT_TRUE(answer.ok) << to_json(answer.value);
    return answer.ok ? answer.value.as_object() : boost::json::object{};
  }

  // "*" in both spellings is the usual way to exempt every host, so that a proxy set on the
  // machine does not come between the tests and their loopback servers.
  test::ScopedEnv no_proxy_{"no_proxy", "*"};
  test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
  // app_ is built from states_, so states_ must be declared before it. The table is declared last
  // and therefore destroyed first.
  StateRegistry states_;
  HeadlessApp app_{states_};
  std::unique_ptr<CommandTable> table_;
};

// A JSON string member as text.
std::string text(const boost::json::value& value) {
  // A value of another type becomes its JSON text, such as 200 to "200", so that a wrong type
  // shows up as a readable mismatch.
  return value.is_string() ? std::string(value.get_string()) : to_json(value);
}

boost::json::object get(std::string url) {
  return {{"methodName", "GET"}, {"url", std::move(url)}};
}

TEST_F(FlowHttp, UrlSchemeAndMethod) {
  LoopbackServer server(test::reply(200, {}, "ok"));
  // Spaces and tabs around the address are trimmed before the request is made.
  EXPECT_EQ(result_of(get("  " + server.url("/spaced") + "\t"))["status"], 200);
  // The message quotes the address as it was given, spaces included. An address without a scheme
  // is invalid, while a complete one with another scheme gets the message of the next check.
  EXPECT_EQ(error_of(get(" 127.0.0.1/x ")), "неверный адрес:  127.0.0.1/x ");
  EXPECT_EQ(error_of(get("ftp://127.0.0.1/")), "адрес должен начинаться с http:// или https://");
  std::string upper = server.url("/UP");
  // Only the scheme's case is normalised: the answer gives "http" again, but the path stays "/UP".
  upper.replace(0, 4, "HTTP");
  EXPECT_EQ(text(result_of(get(upper))["url"]), server.url("/UP"));

  // The method is trimmed and put in upper case before it is looked at, which is why the refusal
  // below names OPTIONS although "options" was passed.
  EXPECT_EQ(result_of({{"methodName", " post "}, {"url", server.url("/m")}})["status"], 200);
  EXPECT_EQ(server.requests().back().method, "POST");
  EXPECT_EQ(error_of({{"methodName", "options"}, {"url", server.url("/")}}),
            "метод OPTIONS не поддерживается");
  // A mistyped argument is the dispatcher's to refuse.
  EXPECT_FALSE(call({{"methodName", "GET"}, {"url", 5}}).ok);
}

TEST_F(FlowHttp, UpperCaseHttpsWithTheExtraCa) {
  test::TempDir dir;
  test::TestCa ca = test::make_test_ca(dir.path());
  LoopbackServer server(
      test::reply(200, {}, "secure"),
      {.bind_address = "127.0.0.1", .tls_cert = ca.server_cert, .tls_key = ca.server_key});
  // The server's certificate comes from the test's own authority, so the request can succeed only
  // if this file is read and used.
  test::ScopedEnv extra("ZENDRIK_EXTRA_CA_FILE", ca.ca_cert.string());
  std::string url = server.url("/");
  // Replaces the five letters of "https"; the answer must show them in lower case again.
  url.replace(0, 5, "HTTPS");
  auto result = result_of(get(url));
  EXPECT_EQ(result["body"], "secure");
  EXPECT_EQ(text(result["url"]), server.url("/"));
}

TEST_F(FlowHttp, HeadersAndBodySent) {
  LoopbackServer server(test::reply(200));
  auto result = result_of(
      {{"methodName", "PUT"},
       {"url", server.url("/h")},
       {"headers",
        {{"X-B", 42}, {"X-A", "text"}, {"X-Null", nullptr}, {"X-C", true}, {"X-D", {{"k", 1}}}}},
       {"body", "raw \xD0\x9F body"}});
  auto seen = server.requests().at(0);
  std::vector<std::pair<std::string, std::string>> custom;
  for (const auto& header : seen.headers) {
    // Headers the client adds itself are left out, so the comparison covers only those the call
    // passed.
    if (header.first.starts_with("X-")) custom.push_back(header);
  }
  // The headers arrive sorted by name, although X-B was given before X-A. Text goes out as it is,
  // other values as their JSON text, and a null value drops its header altogether.
  EXPECT_EQ(custom, (test::HeaderList{
                        {"X-A", "text"}, {"X-B", "42"}, {"X-C", "true"}, {"X-D", R"({"k":1})"}}));
  EXPECT_EQ(seen.header("User-Agent"), "ZendrikDesktop/0.0.16 (scenario)");
  // A body alone does not bring a content type; the caller has to give one.
  EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen.body, "raw \xD0\x9F body");

  // An empty body counts as no body: the request carries no Content-Length, not even one of 0.
  result_of({{"methodName", "PUT"}, {"url", server.url("/empty")}, {"body", ""}});
  EXPECT_EQ(server.requests().back().body, "");
  EXPECT_EQ(server.requests().back().header("Content-Length"), std::nullopt);

  // Sent as it stands, this value would end its line and make "Injected: 1" a header of its own,
  // so the call is refused and names the header at fault.
  EXPECT_EQ(error_of({{"methodName", "GET"},
                      {"url", server.url("/")},
                      {"headers", {{"X-Bad", "a\r\nInjected: 1"}}}}),
            "header X-Bad has a value with CR, LF or NUL");
}

TEST_F(FlowHttp, ResponseHeadersStatusAndHead) {
  LoopbackServer server(
      test::routes({{"/missing", test::reply(404, {{"Content-Type", "text/plain"}}, "nope")}},
                   [](const RecordedRequest&, Exchange& exchange) {
                     exchange.respond(200,
                                      {{"X-Twice", "first"},
                                       {"X-Twice", "second"},
                                       {"X-Odd", "caf\xC3\xA9"},
                                       {"X-Mixed-Case", "v"}},
                                      "body");
                   }));
  auto result = result_of(get(server.url("/")));
  auto headers = result["headers"].as_object();
  // Names are put in lower case, and of a repeated header the last value wins.
  EXPECT_EQ(headers["x-twice"], "second");
  // A value with bytes outside ASCII leaves its header out, and the rest of the answer is still
  // delivered.
  EXPECT_FALSE(headers.contains("x-odd"));
  EXPECT_EQ(headers["x-mixed-case"], "v");
  // Keys in ascending order.
  std::vector<std::string> keys;
  for (const auto& member : headers) keys.emplace_back(member.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Equal texts mean that the members of the whole result, not just its headers, already stand in
  // sorted order.
  EXPECT_EQ(to_json(result), to_sorted_json(result));

  // An HTTP error status is a result like any other; the command fails only when no complete
  // answer was received.
  auto missing = result_of(get(server.url("/missing")));
  EXPECT_EQ(missing["status"], 404);
  EXPECT_EQ(missing["body"], "nope");
  // The handler answers HEAD with the same "body" text, but the result has none, and that does not
  // count as truncated.
  auto head = result_of({{"methodName", "HEAD"}, {"url", server.url("/")}});
  EXPECT_EQ(head["body"], "");
  EXPECT_EQ(head["truncated"], false);
}

TEST_F(FlowHttp, Redirects) {
  LoopbackServer server(test::redirect_chain(302, test::reply(200, {}, "target")));
  // Eight redirects are the most that are followed; the chain of nine at the end of this test is
  // refused. The url in the result is that of the last address, not of the one asked for.
  auto followed = result_of(get(server.url(test::chain_path(8))));
  EXPECT_EQ(followed["body"], "target");
  EXPECT_EQ(text(followed["url"]), server.url("/chain/0"));

  auto kept = result_of({{"methodName", "GET"},
                         {"url", server.url(test::chain_path(1))},
                         {"followRedirects", false}});
  EXPECT_EQ(kept["status"], 302);
  EXPECT_EQ(kept["headers"].as_object()["location"], "/chain/0");
  EXPECT_EQ(text(kept["url"]), server.url(test::chain_path(1)));

  EXPECT_EQ(error_of(get(server.url(test::chain_path(9)))), "слишком много перенаправлений");
}

// A post that asks for no redirects (the support report's) carries nothing to
// another host: the 3xx is its answer and the target never hears of it.
TEST_F(FlowHttp, PostWithoutRedirectsNeverReachesTheTarget) {
  LoopbackServer target(test::reply(200, {}, "taken"));
  LoopbackServer server(test::redirect(302, target.url("/elsewhere")));
  auto kept = result_of({{"methodName", "POST"},
                         {"url", server.url("/report")},
                         {"body", "{\"run\":\"details\"}"},
                         {"followRedirects", false}});
  EXPECT_EQ(kept["status"], 302);
  EXPECT_EQ(text(kept["headers"].as_object()["location"]), target.url("/elsewhere"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "{\"run\":\"details\"}");
  // Not even a connection was opened, which says more than an empty list of requests would.
  EXPECT_EQ(target.connections_accepted(), 0u);
}

TEST_F(FlowHttp, BodyLimit) {
  std::string exact(kLimit, 'a');
  std::string over = exact + "b";
  // The first byte of "é" is the last one within the limit, and its second byte falls outside.
  std::string cut = std::string(kLimit - 1, 'a') + "\xC3\xA9";  // "é" cut at the limit
  LoopbackServer server(test::routes({{"/exact", test::reply(200, {}, exact)},
                                      {"/over", test::reply(200, {}, over + "more")},
                                      {"/cut", test::reply(200, {}, cut)}}));
  auto at_limit = result_of(get(server.url("/exact")));
  // A body that fills the limit exactly is complete; truncation needs at least one byte more.
  EXPECT_EQ(at_limit["truncated"], false);
  EXPECT_EQ(at_limit["body"].as_string().size(), kLimit);
  auto longer = result_of(get(server.url("/over")));
  EXPECT_EQ(longer["truncated"], true);
  EXPECT_EQ(text(longer["body"]), exact);
  auto split = result_of(get(server.url("/cut")));
  EXPECT_EQ(split["truncated"], true);
  // The lone half of "é" becomes U+FFFD, which is three bytes long, so this text is two bytes
  // longer than kLimit. The limit applies to the bytes received, not to the repaired text.
  EXPECT_EQ(text(split["body"]), std::string(kLimit - 1, 'a') + "\uFFFD");
}

TEST_F(FlowHttp, Failures) {
  LoopbackServer server(test::routes({{"/stall-head", test::stall_before_head(60s)},
                                      {"/stall-body", test::stall_mid_body("abc", 60s, "def")},
                                      {"/cut", test::cut_body("abc", 10)}}));
  auto start = std::chrono::steady_clock::now();
  boost::json::object slow = get(server.url("/stall-head"));
  slow["timeoutSecs"] = 0;  // counts as 1
  EXPECT_EQ(error_of(slow), "сервер не ответил вовремя");
  // After its one second, far before the server's minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s + test::scaled(4s));

  // Here the head arrives in time and the body stalls, so the same timeout is reported as a broken
  // answer and not as a server that stayed silent.
  boost::json::object body = get(server.url("/stall-body"));
  body["timeoutSecs"] = 1;
  // rfind() with position 0 tests only the start of the text, so the detail after the colon may
  // vary between systems.
  EXPECT_EQ(error_of(body).rfind("ответ оборвался: ", 0), 0u);
  EXPECT_EQ(error_of(get(server.url("/cut"))).rfind("ответ оборвался: ", 0), 0u);

  std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/";
  EXPECT_EQ(error_of(get(refused)).rfind("не удалось подключиться: ", 0), 0u);

  // The address is plain http, yet an extra CA file that cannot be read still fails the call, and
  // the error names the setting. It comes last because it would break the earlier calls as well.
  test::ScopedEnv missing("ZENDRIK_EXTRA_CA_FILE", "/nonexistent/ca.pem");
  EXPECT_NE(error_of(get(server.url("/"))).find("ZENDRIK_EXTRA_CA_FILE"), std::string::npos);
}

TEST(FlowHttpTimeout, ClampedToOneTo600Seconds) {
  // No value means 60 seconds, which is not the same as 0: that is raised to the lower bound of 1.
  EXPECT_EQ(flow_http::timeout_for(std::nullopt), 60s);
  EXPECT_EQ(flow_http::timeout_for(0), 1s);
  EXPECT_EQ(flow_http::timeout_for(900), 600s);
  EXPECT_EQ(flow_http::timeout_for(600), 600s);
  EXPECT_EQ(flow_http::timeout_for(30), 30s);
}

// Slow calls wait on the blocking pool, not on the task pool's workers: with
// one more stalled call than there are workers, another call answers at once.
TEST_F(FlowHttp, StalledCallsDoNotHoldUpOthers) {
  const std::size_t workers = task_pool().worker_count();
  // Leaves room for the stalled calls and the fast one, but for no more: with 4 workers the cap is
  // 6, for 5 stalled calls and 1 fast.
  test::ScopedEnv cap(std::string(kBlockingThreadsSetting), std::to_string(workers + 2));
  // The stalled calls wait until the server goes away, long after the fast
  // one has answered.
  std::optional<LoopbackServer> server(
      std::in_place,
      test::routes({{"/fast", test::reply(200, {}, "fast")}}, test::stall_before_head(10min)));
  std::vector<std::shared_ptr<test::RecordingSink>> stalled;
  for (std::size_t i = 0; i <= workers; ++i) {
    auto args = get(server->url("/stall"));
    // The longest timeout allowed, so that no stalled call ends by itself while the fast one is
    // being timed.
    args["timeoutSecs"] = 600;
    stalled.push_back(start(args));
  }
  // The fast call may start only when every stalled request has reached the server; earlier, it
  // could slip in before the stalled calls hold anything up.
  ASSERT_TRUE(test::eventually([&] { return server->requests().size() >= workers + 1; }));
  ASSERT_EQ(server->requests().size(), workers + 1);

  auto begin = std::chrono::steady_clock::now();
  auto fast = start(get(server->url("/fast")));
  ASSERT_TRUE(fast->wait_for(1, 60s));
  // At once: a call held up behind the stalled ones would wait for the end
  // of the server.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, test::scaled(5s));
  EXPECT_TRUE(fast->answers()[0].ok);
  // Had a stalled call already ended, the quick answer would prove nothing about waiting beside
  // it.
  for (const auto& sink : stalled) EXPECT_TRUE(sink->answers().empty());
  server.reset();  // ends the stalls: every stalled call answers
  // Waits for the late answers, so that no call is still running when the fixture's table and app
  // are destroyed.
  for (const auto& sink : stalled) EXPECT_TRUE(sink->wait_for(1, 60s));
}

}  // namespace
}  // namespace zendrik
