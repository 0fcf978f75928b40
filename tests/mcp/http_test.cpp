// The Streamable HTTP transport against loopback servers: what every POST
// carries, lost sessions and their one recovery, the fixed bearer token and
// where it may go, the worker limit of tool calls, and a table of raw
// answers (event streams, ids, redirects, sizes, 401 challenges).
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "mcp/calls.h"
#include "mcp/http_start.h"
#include "mcp/http_transport.h"
#include "mcp/scripted_http_server.h"
#include "mcp/state.h"
#include "support/loopback_server.h"
#include "support/test_time.h"

namespace zendrik::mcp {
namespace {

namespace json = boost::json;
using test::ScriptedHttpServer;
using zendrik::test::eventually;
using zendrik::test::Exchange;
using zendrik::test::LoopbackServer;
using zendrik::test::RecordedRequest;

// Only the operation and the binding vary between calls; the other parts are fixed, so the tests
// tell their calls apart by operation names such as "op1".
McpRequestContext context(const McpBinding& binding, std::string operation) {
  return McpRequestContext{{"acc", "ws"}, "chat", "run", std::move(operation), binding, {}};
}

// Puts the code, the effect flag and the message into one line, for example "mcp_request_failed
// noEffect MCP: HTTP worker limit", so one comparison covers all three.
std::string outcome(const std::expected<json::value, McpRequestError>& answer) {
  if (answer) return "answered " + to_sorted_json(*answer);
  const auto& e = answer.error();
  return e.code() + (e.no_effect() ? " noEffect " : " effect unknown ") + e.message();
}

// Expects the first content item to be a text. at() throws when a member is missing, so call this
// only on an answer already checked for success.
std::string echo_text(const json::value& result) {
  return std::string(result.at("content").at(0).at("text").as_string());
}

// Threads of this process with the given name.
int threads_named(std::string_view name) {
  int count = 0;
  // Linux lists each thread of the process as a directory here, with the thread's name in its
  // "comm" file. The kernel keeps at most 15 characters of a name, and "mcp-http-call" has 13, so
  // it can be compared whole.
  DIR* tasks = ::opendir("/proc/self/task");
  // -1 can't equal a real count, so a failure to read the directory isn't mistaken for "no such
  // threads".
  if (tasks == nullptr) return -1;
  while (const dirent* entry = ::readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    // A thread may end between the listing and the read; its file then can't be read and it is
    // simply not counted.
    if (std::getline(comm, line) && line == name) ++count;
  }
  ::closedir(tasks);
  return count;
}

// Each test gets its own `state_`, and the helpers use the one server name "web" throughout. A
// test that starts a second server under that name goes on with the new one, as the loop over the
// kinds of lost session does.
class McpHttp : public ::testing::Test {
 protected:
  // The scripted servers are locals of the test bodies, so they are already gone when this runs;
  // the shutdown has to cope with connections whose server no longer answers.
  void TearDown() override { shutdown_all(state_); }

  std::expected<json::value, std::string> start(const std::string& url,
                                                std::optional<std::string> bearer = {}) {
    return mcp_start_http_server(state_, HttpStart{"web", url, std::move(bearer), {}});
  }
  // EXPECT is used because ASSERT can't be used in a function that returns a value. After a failed
  // start the caller gets an empty binding, and its later calls are left to fail on their own.
  McpBinding started(const std::string& url, std::optional<std::string> bearer = {}) {
    auto answer = start(url, std::move(bearer));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? JsonType<McpBinding>::read(answer->at("_zendrikBinding")).value()
                  : McpBinding{};
  }
  // The default message isn't ASCII, so each successful echo also sends UTF-8 text through the
  // JSON body and back.
  std::expected<json::value, McpRequestError> echo(const McpBinding& binding, std::string operation,
                                                   std::string message = "привет") {
    return mcp_call_tool(state_, "web", "echo", json::object{{"message", message}},
                         context(binding, std::move(operation)));
  }
  McpState state_;
};

TEST_F(McpHttp, EveryPostAfterInitializeCarriesTheSessionAndTheAnsweredVersion) {
  ScriptedHttpServer server;
  const McpBinding binding = started(server.url());
  auto tools = mcp_list_tools(state_, "web", binding);
  ASSERT_TRUE(tools) << tools.error();
  ASSERT_EQ(tools->size(), 1u);
  auto called = echo(binding, "op1");
  ASSERT_TRUE(called) << outcome(called);
  EXPECT_EQ(echo_text(*called), "Echo: привет");

  // A log line holds the method, the request id, the session and the protocol version, with "-"
  // for what is absent. The notification has no id and uses none up, so tools/list gets 2 right
  // after initialize's 1.
  EXPECT_EQ(server.log(), (std::vector<std::string>{
                              "initialize 1 s=- v=-",
                              "notifications/initialized - s=s1 v=2025-06-18",
                              "tools/list 2 s=s1 v=2025-06-18",
                              "tools/call 3 s=s1 v=2025-06-18",
                          }));
  for (const auto& request : server.server().requests()) {
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json, text/event-stream");
    EXPECT_FALSE(request.header("Authorization"));
  }
  // Spells out the configuration behind the digest, including values the start did not name: a
  // null bearer, no OAuth and the time limit of 120000 ms. A new or renamed key in the digested
  // configuration has to be added here too.
  auto digest = config_digest(json::object{{"bearer", nullptr},
                                           {"oauth", false},
                                           {"timeoutMs", 120000},
                                           {"transport", "http"},
                                           {"url", server.url()}});
  EXPECT_EQ(binding.config_digest, digest);
}

// ---- Lost sessions --------------------------------------------------------

TEST_F(McpHttp, AListRecoversALostSessionOnceAndASecondLossIsTheAnswer) {
  for (auto how : {ScriptedHttpServer::Lost::NotFound, ScriptedHttpServer::Lost::Stale}) {
    SCOPED_TRACE(how == ScriptedHttpServer::Lost::NotFound ? "404" : "stale 400");
    ScriptedHttpServer server;
    const McpBinding binding = started(server.url());
    server.drop_sessions(how);
    // Remembers where the log stands, so the comparison below covers only what the lost session
    // caused and not the start.
    const auto before = server.log().size();
    auto tools = mcp_list_tools(state_, "web", binding);
    ASSERT_TRUE(tools) << tools.error();
    // The repeated list is a new request with id 4, not a second sending of id 2, and initialize
    // goes out without the old session and version. The result comes from that last request.
    EXPECT_EQ(server.log_from(before), (std::vector<std::string>{
                                           "tools/list 2 s=s1 v=2025-06-18",
                                           "initialize 3 s=- v=-",
                                           "notifications/initialized - s=s2 v=2025-06-18",
                                           "tools/list 4 s=s2 v=2025-06-18",
                                       }));

    // From here the new session is lost as well, so the list sent after the recovery fails too and
    // its own status must become the answer.
    server.keep_no_sessions();
    server.drop_sessions(how);
    const auto second = server.log().size();
    auto failed = mcp_list_tools(state_, "web", binding);
    ASSERT_FALSE(failed);
    // Only the start is compared, since the text after the status is the server's own.
    EXPECT_TRUE(failed.error().starts_with(
        how == ScriptedHttpServer::Lost::NotFound ? "MCP HTTP 404: " : "MCP HTTP 400: "))
        << failed.error();
    // The four lines are the list, initialize, its notification and the list again; a second
    // recovery would add more.
    EXPECT_EQ(server.log_from(second).size(), 4u) << "one recovery, no further attempt";
  }
}

// Unlike a list, a tool call isn't sent again on the new session, because the first one may have
// had an effect; repeating it could carry the action out twice.
TEST_F(McpHttp, AToolCallThatMeetsALostSessionFailsOnceAndTheNextCallWorks) {
  ScriptedHttpServer server;
  const McpBinding binding = started(server.url());
  server.drop_sessions();
  const auto before = server.log().size();
  auto failed = echo(binding, "op1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "mcp_request_failed");
  // The request had left the client, so the error must not claim that nothing happened, even
  // though the server answered 404.
  EXPECT_FALSE(failed.error().no_effect());
  EXPECT_TRUE(failed.error().message().starts_with("MCP HTTP 404: ")) << outcome(failed);
  // The call went out once; the connection opened a new session before it
  // answered.
  EXPECT_EQ(server.log_from(before), (std::vector<std::string>{
                                         "tools/call 2 s=s1 v=2025-06-18",
                                         "initialize 3 s=- v=-",
                                         "notifications/initialized - s=s2 v=2025-06-18",
                                     }));
  auto next = echo(binding, "op2");
  ASSERT_TRUE(next) << outcome(next);
  // Id 4 follows directly on initialize's 3, so no other numbered request came in between: the
  // call used session s2, opened during the failed call.
  EXPECT_EQ(server.log().back(), "tools/call 4 s=s2 v=2025-06-18");
}

// ---- Bearer ---------------------------------------------------------------

TEST_F(McpHttp, AFixedBearerIsSentAsGivenAndAnEmptyOneCountsAsAbsent) {
  {
    ScriptedHttpServer server;
    const McpBinding binding = started(server.url(), " tok en ");
    ASSERT_TRUE(echo(binding, "op1"));
    const auto requests = server.server().requests();
    // The three are initialize, its notification and the tool call, so the token is checked on the
    // handshake as well as on the call.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
      // The loopback reader trims a header value's ends; the inner blank
      // shows the token went out untouched.
      EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer  tok en");
    }
  }
  {
    ScriptedHttpServer server;
    auto answer = start(server.url(), "");
    ASSERT_TRUE(answer) << answer.error();
    // An empty bearer must give the same result as none: no Authorization header on any request,
    // and no sign-in data in the start's answer.
    EXPECT_FALSE(answer->as_object().contains("_zendrikOAuth"));
    for (const auto& request : server.server().requests())
      EXPECT_FALSE(request.header("Authorization"));
  }
}

TEST_F(McpHttp, ATokenIsRefusedBeforeAnyByteWhereItCouldLeak) {
  ScriptedHttpServer other_loopback(LoopbackServer::Options{.bind_address = "127.0.0.2"});
  ScriptedHttpServer local;
  // The length is given for the last string because a constructor reading up to the NUL would keep
  // only "a", and the case would then test a harmless token.
  const std::string cr_lf_nul[] = {"a\rb", "a\nb", std::string("a\0b", 3)};
  struct Case {
    std::string url, bearer, expected;
  };
  std::vector<Case> cases{{other_loopback.url(), "token", std::string(kTokenNeedsSecureUrl)}};
  for (const auto& bearer : cr_lf_nul)
    cases.push_back({local.url(), bearer, std::string(kBadBearer)});
  for (const auto& c : cases) {
    auto answer = start(c.url, c.bearer);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.expected);
  }
  // Counting connections rather than requests shows that the refusal came before a connection was
  // even opened, and not merely before the header was sent.
  EXPECT_EQ(other_loopback.server().connections_accepted(), 0u);
  EXPECT_EQ(local.server().connections_accepted(), 0u);
  // Without a token the same address is fine.
  EXPECT_TRUE(start(other_loopback.url()));
}

// ---- Tool-call workers ----------------------------------------------------

TEST_F(McpHttp, AtMostEightNamedWorkersPostToolCallsOfOneServer) {
  ScriptedHttpServer server;
  const McpBinding binding = started(server.url());
  // Held calls keep their workers busy, so all eight are in use at the same time when the ninth
  // call is made.
  server.hold_calls();
  std::vector<std::future<std::expected<json::value, McpRequestError>>> calls;
  // std::launch::async is needed: a deferred call would start only at get(), so eight posts would
  // never be seen below. The index is captured by value because the loop changes it while the
  // calls run.
  for (int i = 0; i < 8; ++i)
    calls.push_back(
        std::async(std::launch::async, [&, i] { return echo(binding, fmt::format("op{}", i)); }));
  // Waits until all eight calls have reached the server. Without this the thread count could be
  // taken too early, and the ninth call could still find a free place.
  ASSERT_TRUE(eventually([&] {
    int posted = 0;
    for (const auto& line : server.log()) posted += line.starts_with("tools/call") ? 1 : 0;
    return posted == 8;
  }));
  EXPECT_EQ(threads_named("mcp-http-call"), 8);
  // This call is made on the test's own thread and must come back while the others are held.
  // "noEffect" is right here, since it was turned down before anything was posted.
  auto ninth = echo(binding, "op8");
  EXPECT_EQ(outcome(ninth), "mcp_request_failed noEffect MCP: HTTP worker limit");
  // Must come before the futures are read, because get() blocks until the held calls are answered.
  server.release_calls();
  for (auto& call : calls) {
    auto answer = call.get();
    EXPECT_TRUE(answer) << outcome(answer);
  }
  // Polled rather than read once, so the test doesn't depend on a worker being finished at the
  // moment its answer is available. The last call then shows that the places are free again.
  ASSERT_TRUE(eventually([&] { return get(state_, "web").value()->http_workers.load() == 0; }));
  EXPECT_TRUE(echo(binding, "op9"));
}

// ---- Raw answers ----------------------------------------------------------

std::string describe(const Reply& reply) {
  // The result is cut to 60 bytes so that the 8 MiB reply doesn't fill a failure message. A
  // difference further along isn't noticed; errors are kept whole.
  if (!reply) return "error " + reply.error();
  return "result " + to_sorted_json(*reply).substr(0, 60);
}

// Both arguments are inserted as raw JSON, so "1" gives a numeric id while "\"1\"" gives a string
// one. Doubled braces stand for single ones in the format string.
std::string rpc(std::string_view id_json, std::string_view result_json) {
  return fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{}}})", id_json, result_json);
}

// A JSON reply to request 1 whose text is exactly `size` bytes.
std::string reply_of_size(std::size_t size) {
  // The frame is the reply with an empty string as result, 36 bytes long, so a size of 40 is
  // filled with four x's. A size below the frame's would wrap around in the subtraction.
  const std::string frame = rpc("1", R"("")");
  return rpc("1", "\"" + std::string(size - frame.size(), 'x') + "\"");
}

zendrik::test::Handler events(std::string stream) {
  return zendrik::test::reply(200, {{"Content-Type", "text/event-stream"}}, std::move(stream));
}

TEST(McpHttpAnswers, RawAnswersGiveTheReplyOrTheirErrorText) {
  using zendrik::test::reply;
  const std::string ok = rpc("1", R"({"ok":1})");
  std::string letters;
  // Each letter takes two bytes in UTF-8, so the first 400 bytes are 200 letters. A limit counted
  // in bytes would stop at 100 letters and fail the case that quotes them.
  for (int i = 0; i < 300; ++i) letters += "я";
  const std::string first_200_letters = letters.substr(0, 400);
  const std::string bearer_challenge =
      R"(Bearer resource_metadata="http://x/.well-known", scope="mcp")";
  struct Case {
    std::string name;
    zendrik::test::Handler handler;
    bool notification = false;
    std::optional<std::string> bearer;
    std::string expected;
    std::size_t posts = 1;
  };
  // The two size cases sit on either side of kMaxHttpBody: exactly that many bytes pass, one more
  // is refused. In the streamed UTF-8 case a valid reply follows the bad line, so the error shows
  // that the client did not skip ahead to it. The answers with id 2 or with "1" as text count as
  // no reply, because the id must match in value and type.
  const std::vector<Case> cases{
      {"event line, then the reply",
       events("event: message\r\ndata: " + ok + "\r\n\r\n"),
       false,
       {},
       R"(result {"ok":1})"},
      {"a notification first",
       events("data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/"
              "progress\"}\n\ndata: " +
              ok + "\n\n"),
       false,
       {},
       R"(result {"ok":1})"},
      {"a server request with our id first, answered by a POST of its own",
       events(R"(data: {"id":1,"jsonrpc":"2.0","method":"sampling/createMessage"})"
              "\n\ndata: " +
              ok + "\n\n"),
       false,
       {},
       R"(result {"ok":1})",
       2},
      {"a JSON body",
       reply(200, {{"Content-Type", "application/json"}}, "\n " + ok + " \n"),
       false,
       {},
       R"(result {"ok":1})"},
      {"a reply without result",
       reply(200, {}, R"({"id":1,"jsonrpc":"2.0"})"),
       false,
       {},
       "result null"},
      {"202 to a request", reply(202), false, {}, "error " + std::string(kNoReply)},
      {"202 to a notification", reply(202), true, {}, "result null"},
      {"another id", reply(200, {}, rpc("2", "{}")), false, {}, "error " + std::string(kNoReply)},
      {"the id as text",
       reply(200, {}, rpc(R"("1")", "{}")),
       false,
       {},
       "error " + std::string(kNoReply)},
      {"the id as text in a stream",
       events("data: " + rpc(R"("1")", "{}") + "\n"),
       false,
       {},
       "error " + std::string(kNoReply)},
      {"an error reply",
       reply(200, {}, R"({"error":{"code":1,"message":"нет"},"id":1,"jsonrpc":"2.0"})"),
       false,
       {},
       "error нет"},
      {"an error without text",
       reply(200, {}, R"({"error":{"code":1},"id":1,"jsonrpc":"2.0"})"),
       false,
       {},
       "error " + std::string(kServerError)},
      {"500 quotes 200 characters",
       reply(500, {}, letters),
       false,
       {},
       "error MCP HTTP 500: " + first_200_letters},
      {"500 to a notification", reply(500, {}, "down"), true, {}, "error MCP HTTP 500"},
      {"400 about something else",
       reply(400, {}, "bad things"),
       false,
       {},
       "error MCP HTTP 400: bad things"},
      {"301 not followed",
       zendrik::test::redirect(301, "/elsewhere"),
       false,
       {},
       "error MCP HTTP 301: "},
      {"302 not followed",
       zendrik::test::redirect(302, "/elsewhere"),
       false,
       {},
       "error MCP HTTP 302: "},
      {"307 not followed",
       zendrik::test::redirect(307, "/elsewhere"),
       false,
       {},
       "error MCP HTTP 307: "},
      {"8 MiB pass",
       reply(200, {}, reply_of_size(kMaxHttpBody)),
       false,
       {},
       describe(json::value(std::string(kMaxHttpBody - rpc("1", R"("")").size(), 'x')))},
      {"one byte more",
       reply(200, {}, reply_of_size(kMaxHttpBody + 1)),
       false,
       {},
       "error " + std::string(kBodyTooLarge)},
      {"invalid UTF-8",
       reply(200, {}, "{\"id\":1,\"result\":\"\xff\"}"),
       false,
       {},
       "error " + std::string(kNotUtf8)},
      {"invalid UTF-8 in a stream",
       events("data: \xc3\n"
              "data: " +
              ok + "\n"),
       false,
       {},
       "error " + std::string(kNotUtf8)},
      {"401 with a Bearer challenge",
       reply(401, {{"WWW-Authenticate", bearer_challenge}}, "no"),
       false,
       {},
       "error " + std::string(kSignInNeeded)},
      {"401 with a Bearer challenge, fixed bearer",
       reply(401, {{"WWW-Authenticate", bearer_challenge}}, "no"), false, "fixed",
       "error MCP HTTP 401: no"},
      {"401 with another challenge",
       reply(401, {{"WWW-Authenticate", R"(Basic realm="x")"}}, "no"),
       false,
       {},
       "error MCP HTTP 401: no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "/elsewhere" would answer with a valid reply, so a client that followed a redirect would
    // show a result instead of the 3xx error, and a second request.
    LoopbackServer server(
        zendrik::test::routes({{"/mcp", c.handler}, {"/elsewhere", reply(200, {}, ok)}}));
    HttpConn conn(server.url("/mcp"), c.bearer);
    const json::value notification =
        json::object{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
    // A notification has no id and expects no reply, so it goes through post_http directly;
    // call_http builds a request with an id and waits for its answer.
    Reply answer = c.notification
                       ? post_http(conn, notification, std::chrono::seconds(60)).reply
                       : call_http(conn, "tools/list", json::object{}, std::chrono::seconds(60));
    EXPECT_EQ(describe(answer), c.expected);
    // Requests to either path count, so this also catches a silent retry. Only the case with the
    // server's own request has a second POST, the client's answer to it.
    EXPECT_EQ(server.requests().size(), c.posts);
  }
}

TEST(McpHttpAnswers, AStreamHeldOpenAfterItsReplyIsAnsweredAtTheReply) {
  std::promise<void> answered;
  std::shared_future<void> done = answered.get_future().share();
  LoopbackServer server([&](const RecordedRequest&, Exchange& exchange) {
    exchange.head(200, {{"Content-Type", "text/event-stream"}});
    exchange.write("event: message\ndata: " + rpc("1", R"({"ok":1})") + "\n\n");
    // The stream stays open until the test has its answer.
    done.wait();
  });
  HttpConn conn(server.url("/mcp"), {});
  Reply answer = call_http(conn, "tools/list", json::object{},
                           zendrik::test::scaled(std::chrono::seconds(60)));
  // Set whether or not the call succeeded, and before the server is destroyed at the end of the
  // test; the handler would otherwise stay blocked in its wait.
  answered.set_value();
  EXPECT_EQ(describe(answer), R"(result {"ok":1})");
}

// A sign-in's tokens: "old" until the server refuses it, then "new".
class ScriptedTokens : public TokenSource {
 public:
  // When set, these make access_token or after_unauthorized fail with the given text, which the
  // connection is expected to pass on unchanged.
  std::optional<std::string> access_error, refresh_error;
  std::vector<std::string> refused;
  std::expected<std::string, std::string> access_token() override {
    if (access_error) return std::unexpected(*access_error);
    return current_;
  }
  std::expected<std::string, std::string> after_unauthorized(std::string_view token) override {
    // Noted before the refresh can fail, so a failed refresh still shows which token was refused.
    refused.emplace_back(token);
    if (refresh_error) return std::unexpected(*refresh_error);
    current_ = "new";
    return current_;
  }

 private:
  std::string current_ = "old";
};

TEST(McpHttpAnswers, WithASignInA401IsRefreshedOnceAndASecondOneAsksForSignIn) {
  struct Case {
    std::string name;
    std::string accepted;  // the token the server takes; others get 401
    std::optional<std::string> access_error, refresh_error;
    std::string expected;
    std::vector<std::string> sent;  // Authorization of every POST
    std::vector<std::string> refused;
  };
  const std::string refresh_failed = "MCP OAuth: не удалось обновить токен — 500";
  // The lists show how far each case got. "refused again" sends two tokens but reports only "old"
  // as refused, so the second 401 asks for no further refresh. "refresh fails" stops after one
  // POST, and "no token to send" makes none at all.
  const std::vector<Case> cases{
      {"refreshed unseen",
       "new",
       {},
       {},
       R"(result {"ok":1})",
       {"Bearer old", "Bearer new"},
       {"old"}},
      {"refused again",
       "none",
       {},
       {},
       "error " + std::string(kSignInNeeded),
       {"Bearer old", "Bearer new"},
       {"old"}},
      {"refresh fails",
       "new",
       {},
       refresh_failed,
       "error " + refresh_failed,
       {"Bearer old"},
       {"old"}},
      {"no token to send",
       "new",
       std::string(kSignInNeeded),
       {},
       "error " + std::string(kSignInNeeded),
       {},
       {}},
      {"the token is taken", "old", {}, {}, R"(result {"ok":1})", {"Bearer old"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const RecordedRequest& request, Exchange& exchange) {
      // A request without the header doesn't compare equal either and gets the 401. The accepted
      // value "none" matches neither "old" nor "new", so that case is refused each time.
      if (request.header("Authorization") != "Bearer " + c.accepted)
        return exchange.respond(401, {{"WWW-Authenticate", "Bearer"}}, "");
      exchange.respond(200, {}, rpc("1", R"({"ok":1})"));
    });
    // The test keeps its own share of the tokens in order to read `refused` after the call. The
    // errors are set before the connection is made, so they apply from the first request for a
    // token.
    auto tokens = std::make_shared<ScriptedTokens>();
    tokens->access_error = c.access_error;
    tokens->refresh_error = c.refresh_error;
    HttpConn conn(server.url("/mcp"), std::nullopt, tokens);
    Reply answer = call_http(conn, "tools/list", json::object{}, std::chrono::seconds(60));
    EXPECT_EQ(describe(answer), c.expected);
    std::vector<std::string> sent;
    // A POST without a token is listed as "-", so it can't be confused with a POST that was never
    // made.
    for (const auto& request : server.requests())
      sent.push_back(request.header("Authorization").value_or("-"));
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(tokens->refused, c.refused);
  }
}

}  // namespace
}  // namespace zendrik::mcp
