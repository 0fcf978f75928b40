// What a request's event stream may bring besides the reply, against
// loopback servers that script it: the server's own requests, answered at
// once by a POST on the session while the stream waits for that answer; and
// a stream that closes before the reply, resumed by GETs carrying
// "Last-Event-ID" until the reply comes, the server refuses, or the
// attempts run out.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "lib/json.h"
#include "mcp/http_transport.h"
#include "support/loopback_server.h"
#include "support/test_time.h"

namespace zendrik::mcp {
namespace {

namespace json = boost::json;
using zendrik::test::Exchange;
using zendrik::test::LoopbackServer;
using zendrik::test::RecordedRequest;

// Folds both outcomes into one string, so a table needs a single expected column. The sorted keys
// make the text independent of the order in which the reply's members arrived.
std::string reply_text(const Reply& reply) {
  if (!reply) return "error " + reply.error();
  return "result " + to_sorted_json(*reply);
}

const zendrik::test::HeaderList kEventStream{{"Content-Type", "text/event-stream"}};
// The id must be that of the first request on a fresh connection. The tests skip the initialize
// exchange, so their one tools/call goes out as id 1.
constexpr std::string_view kReply = R"({"id":1,"jsonrpc":"2.0","result":{"ok":1}})";
constexpr std::string_view kProgress = R"({"jsonrpc":"2.0","method":"notifications/progress"})";

// As if the server had handed out a session and answered a version.
void give_session(HttpConn& conn) {
  // Setting the two values directly spares the handshake and leaves the request ids unused, while
  // the headers built from them can still be checked on later requests.
  conn.set_session_id("s-7");
  conn.set_protocol_version("2025-06-18");
}

TEST(McpHttpStream, AServerRequestIsAnsweredAtOnceAndTheReplyFollowsOnTheSameStream) {
  struct Case {
    std::string name;
    std::string request;  // the server's request, as its "data:" line carries it
    std::string answer;   // what the client posts back
  };
  // The second case reuses id 1, the id of the pending call, so the client has to tell a request
  // from a reply by its "method" and not by its id. The answers are compared as text: their keys
  // are in sorted order, and an id comes back in its own type, "q-1" as a string and 7 as a
  // number.
  const std::vector<Case> cases{
      {"an elicitation",
       R"({"id":"q-1","jsonrpc":"2.0","method":"elicitation/create","params":{"message":"?"}})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":"q-1","jsonrpc":"2.0"})"},
      {"a sampling request with our own reply's id",
       R"({"id":1,"jsonrpc":"2.0","method":"sampling/createMessage","params":{}})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})"},
      {"a ping", R"({"id":7,"jsonrpc":"2.0","method":"ping"})",
       R"({"id":7,"jsonrpc":"2.0","result":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<std::string> answered;
    std::shared_future<std::string> answer = answered.get_future().share();
    LoopbackServer server([&](const RecordedRequest& request, Exchange& exchange) {
      auto body = parse_json(request.body);
      // A body without "method" is the client's answer to the server's request; the tools/call
      // itself has one. This branch runs while the handler of the first POST is still waiting
      // below, so the two exchanges must be served side by side.
      if (body && !body->as_object().contains("method")) {
        // The 202 is given before the promise is set, so the stream is released only once the
        // client's POST has been answered.
        exchange.respond(202, {}, "");
        answered.set_value(request.body);
        return;
      }
      // head() and write() are used instead of respond() because the stream has to stay open
      // between the server's request and the reply.
      exchange.head(200, kEventStream);
      exchange.write("event: message\ndata: " + c.request + "\n\n");
      // The server goes on only when the client has answered.
      if (answer.wait_for(zendrik::test::scaled(std::chrono::seconds(30))) !=
          std::future_status::ready)
        return;
      exchange.write("event: message\ndata: " + std::string(kReply) + "\n\n");
    });
    HttpConn conn(server.url("/mcp"), {});
    give_session(conn);
    Reply reply = call_http(conn, "tools/call", json::object{}, std::chrono::seconds(60));
    EXPECT_EQ(reply_text(reply), R"(result {"ok":1})");
    // Two requests are the call and the answer to the server's request. An ASSERT is needed here,
    // as the next line indexes the second one.
    ASSERT_EQ(server.requests().size(), 2u);
    const RecordedRequest posted = server.requests()[1];
    EXPECT_EQ(posted.method, "POST");
    EXPECT_EQ(posted.body, c.answer);
    EXPECT_EQ(posted.header("Mcp-Session-Id"), "s-7");
    EXPECT_EQ(posted.header("MCP-Protocol-Version"), "2025-06-18");
  }
}

TEST(McpHttpStream, AStreamClosedBeforeItsReplyIsResumedFromItsLastEvent) {
  struct Get {
    int status;
    std::string body;
    bool events = true;  // whether the answer says it is an event stream
  };
  struct Case {
    std::string name;
    std::string post_stream;
    std::vector<Get> gets;
    std::string expected;
    std::vector<std::string> last_event_ids;  // of the GETs, in order
    std::vector<std::string> answers = {};    // POSTed to the server's requests
  };
  // Both event texts end with the blank line that completes an event, so a case gives an event its
  // id by putting "id: e1\n" in front.
  const std::string reply_event = "data: " + std::string(kReply) + "\n\n";
  const std::string progress = "data: " + std::string(kProgress) + "\n\n";
  const std::string stream_lost = "error " + std::string(kStreamLost);
  const std::string elicitation =
      "data: " + std::string(R"({"id":9,"jsonrpc":"2.0","method":"elicitation/create"})") + "\n\n";
  // Streams that each move on by one event and close, more than may be
  // resumed in all.
  std::vector<Get> endless;
  std::vector<std::string> endless_ids;
  // One stream more than may be resumed is scripted, but no id is expected for it. Stream i
  // carries id e{i} and is asked for with the id before it, so the first GET sends e0, taken from
  // the POST's own stream. A client that resumed once too often would get the extra stream and add
  // an id to the list.
  for (int i = 1; i <= kMaxResumes + 1; ++i) {
    endless.push_back({200, fmt::format("id: e{}\n", i) + progress});
    if (i <= kMaxResumes) endless_ids.push_back(fmt::format("e{}", i - 1));
  }
  // "retry: 5" asks for a wait of 5 milliseconds, which keeps the resumptions quick. In the
  // cut-off case e2 has a data line but no closing blank line, so the GET must still name e1. In
  // the case that runs out, three GETs bring no new id, by repeating e1, by an empty stream and by
  // an event without an id; the fourth scripted answer holds the reply, so getting stream_lost
  // shows that no fourth GET was made.
  const std::vector<Case> cases{
      {"one resumption brings the reply",
       "id: e1\nretry: 5\n" + progress,
       {{200, reply_event}},
       R"(result {"ok":1})",
       {"e1"}},
      {"a priming event with empty data is where the stream stands",
       "id: p0\nretry: 5\ndata: \n\n",
       {{200, "id: p1\n" + reply_event}},
       R"(result {"ok":1})",
       {"p0"}},
      {"a resumed stream that moves on is resumed from its own last event",
       "retry: 5\nid: e1\n" + progress,
       {{200, "id: e2\n" + progress}, {200, "id: e3\n" + reply_event}},
       R"(result {"ok":1})",
       {"e1", "e2"}},
      {"the id of an event cut off by the close does not count",
       "retry: 5\nid: e1\n" + progress + "id: e2\ndata: " + std::string(kProgress),
       {{200, reply_event}},
       R"(result {"ok":1})",
       {"e1"}},
      {"a server request on the resumed stream is answered too",
       "id: e1\nretry: 5\n" + progress,
       {{200, "id: e2\n" + elicitation + "id: e3\n" + reply_event}},
       R"(result {"ok":1})",
       {"e1"},
       {R"({"error":{"code":-32601,"message":"Method not found"},"id":9,"jsonrpc":"2.0"})"}},
      {"a server that refuses the GET",
       "id: e1\nretry: 5\n" + progress,
       {{405, "", false}},
       fmt::format("error {} (HTTP 405)", kStreamNotResumed),
       {"e1"}},
      {"a GET answered without an event stream",
       "id: e1\nretry: 5\n" + progress,
       {{200, std::string(kReply), false}},
       fmt::format("error {} (HTTP 200)", kStreamNotResumed),
       {"e1"}},
      {"resumed streams that bring nothing new run out",
       "id: e1\nretry: 5\n" + progress,
       {{200, "id: e1\n\n"}, {200, ""}, {200, progress}, {200, reply_event}},
       stream_lost,
       {"e1", "e1", "e1"}},
      {"streams that move on without the reply are resumed a bounded number of times",
       "id: e0\nretry: 1\n" + progress, endless, stream_lost, endless_ids},
      {"a stream without event ids is not resumed",
       "retry: 5\n" + progress,
       {{200, reply_event}},
       "error " + std::string(kNoReply),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> gets{0};
    LoopbackServer server([&](const RecordedRequest& request, Exchange& exchange) {
      // The search includes the quotes and is case-sensitive, so the text "Method not found" in
      // the client's error answer does not count as a "method" member.
      if (request.method == "POST" && !request.body.contains("\"method\""))
        return exchange.respond(202, {}, "");
      // The whole stream is sent as one finished body, so it closes right after its last scripted
      // byte, with or without the reply.
      if (request.method == "POST") return exchange.respond(200, kEventStream, c.post_stream);
      const std::size_t n = gets.fetch_add(1);
      // A GET beyond the script gets a 500 rather than an index past the end; its id would also
      // show up as an extra entry in the list checked below.
      if (n >= c.gets.size()) return exchange.respond(500, {}, "no more GETs scripted");
      const Get& get = c.gets[n];
      // With `events` false no Content-Type is sent at all, so even a 200 whose body is the right
      // reply has to be turned down.
      exchange.respond(get.status, get.events ? kEventStream : zendrik::test::HeaderList{},
                       get.body);
    });
    HttpConn conn(server.url("/mcp"), {});
    give_session(conn);
    Reply reply = call_http(conn, "tools/call", json::object{}, std::chrono::seconds(60));
    EXPECT_EQ(reply_text(reply), c.expected);
    std::vector<std::string> last_event_ids, answers;
    // Sorts the recorded requests in order of arrival: client answers into one list, ids of the
    // GETs into the other. The original tools/call has a "method" and is no GET, so it falls
    // through both.
    for (const auto& request : server.requests()) {
      if (request.method == "POST" && !request.body.contains("\"method\""))
        answers.push_back(request.body);
      if (request.method != "GET") continue;
      // A missing header becomes "-", which no case expects, so a GET without Last-Event-ID fails
      // the comparison instead of passing as an empty id.
      last_event_ids.push_back(request.header("Last-Event-ID").value_or("-"));
      EXPECT_EQ(request.header("Accept"), "text/event-stream");
      EXPECT_EQ(request.header("Mcp-Session-Id"), "s-7");
      EXPECT_EQ(request.header("MCP-Protocol-Version"), "2025-06-18");
    }
    EXPECT_EQ(last_event_ids, c.last_event_ids);
    // The list is empty for all cases but one, so this also checks that the client posts nothing
    // in response to plain notifications.
    EXPECT_EQ(answers, c.answers);
  }
}

}  // namespace
}  // namespace zendrik::mcp
