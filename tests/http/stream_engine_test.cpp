// The stream engine against the loopback test server: what goes on the wire,
// the head, responses as sent, failures and their kinds, deadlines, trust,
// and the engine's end.
#include "http/stream_engine.h"
#include "stream_test_helpers.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <future>

namespace zendrik::http {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::LoopbackServer;
using test::RecordedRequest;

// Keeps the order and spelling in which the server recorded the names, so comparing the whole list
// catches an added, missing or reordered header.
std::vector<std::string> header_names(const RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  return names;
}

TEST(StreamEngine, SendsAPostWithExactlyTheCallersHeaders) {
  LoopbackServer server(test::reply(200, {{"X-Reply", " spaced "}}, "hello"));
  // A proxy in the environment is not used.
  test::ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");
  auto engine = make_engine();
  auto with_type =
      start(*engine, server.url("/a"),
            {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}, {"x-run", "r-1"}},
            R"({"stream":true})");
  auto head = with_type->wait_head(kNoDeadline);
  ASSERT_TRUE(head) << head.error().error.text;
  EXPECT_EQ(head->status, 200);
  // The server sent " spaced ", so the blanks around a header value are trimmed before the caller
  // sees it.
  EXPECT_EQ(find_header(head->headers, "X-Reply"), "spaced");
  EXPECT_EQ(read_to_end(*with_type).body, "hello");
  auto without_type = start(*engine, server.url("/b"), {}, "x");
  EXPECT_EQ(read_to_end(*without_type).body, "hello");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"stream":true})");
  EXPECT_EQ(header_names(requests[0]),
            (std::vector<std::string>{"Host", "Content-Type", "Authorization", "x-run",
                                      "Content-Length"}));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer k");
  // With no headers from the caller, only Host and Content-Length remain. Libcurl by itself would
  // add Accept and a form Content-Type to a POST, so this fails if those defaults ever come back.
  EXPECT_EQ(header_names(requests[1]), (std::vector<std::string>{"Host", "Content-Length"}));
}

TEST(StreamEngine, ResponsesComeAsSent) {
  LoopbackServer server(test::routes({
      {"/redirect", test::redirect(302, "/elsewhere")},
      {"/gzip", test::reply(200, {{"Content-Encoding", "gzip"}}, "not really gzip")},
      {"/interim",
       [](const RecordedRequest&, Exchange& ex) {
         // Written as raw bytes because it is an interim response that precedes the real head. Its
         // Link header must not turn up among the final headers checked below.
         ex.write("HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n");
         ex.head(201, {{"X-Final", "1"}, {"Content-Length", "4"}});
         ex.write("done");
       }},
  }));
  auto engine = make_engine();
  // Not followed.
  auto redirected = start(*engine, server.url("/redirect"));
  EXPECT_EQ(redirected->wait_head(kNoDeadline).value().status, 302);
  // Not decompressed.
  auto gzip = start(*engine, server.url("/gzip"));
  EXPECT_EQ(read_to_end(*gzip).body, "not really gzip");
  // Only the final response's head.
  auto interim = start(*engine, server.url("/interim"));
  auto head = interim->wait_head(kNoDeadline).value();
  EXPECT_EQ(head.status, 201);
  EXPECT_EQ(head.headers, (Headers{{"X-Final", "1"}, {"Content-Length", "4"}}));
  EXPECT_EQ(read_to_end(*interim).body, "done");
  // One request per start: a followed redirect would have added a fourth, for /elsewhere.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(StreamEngine, FailuresCarryTheirKind) {
  // The port is taken from a server that is destroyed at the end of the block, so nothing should
  // be listening there when the engine connects.
  std::string closed_url;
  {
    LoopbackServer gone(test::reply(200));
    closed_url = gone.url("/");
  }
  LoopbackServer server(test::cut_body("only this", 100));
  auto engine = make_engine();

  auto refused = start(*engine, closed_url);
  auto head = refused->wait_head(kNoDeadline);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().reason, StreamStop::Reason::Failed);
  EXPECT_EQ(head.error().error.kind, Error::Kind::Connect) << head.error().error.text;

  // The bytes before the break come first, then the failure, again and again.
  auto cut = start(*engine, server.url("/"));
  ASSERT_TRUE(cut->wait_head(kNoDeadline));
  const ReadOutcome outcome = read_to_end(*cut);
  EXPECT_EQ(outcome.body, "only this");
  ASSERT_TRUE(outcome.stop);
  EXPECT_EQ(outcome.stop->reason, StreamStop::Reason::Failed);
  // This exchange broke after its head had arrived, so it is not a Connect failure like the
  // refused one above.
  EXPECT_EQ(outcome.stop->error.kind, Error::Kind::Other);
  EXPECT_FALSE(outcome.stop->error.text.empty());
  // The failure is not used up by being reported: a further read returns it again instead of
  // waiting or looking like a normal end.
  EXPECT_EQ(cut->read(SIZE_MAX, kNoDeadline).error().reason, StreamStop::Reason::Failed);
}

// A deadline ends the wait, not the transfer: the server answers when the
// test lets it, and the next wait gets the answer.
TEST(StreamEngine, DeadlinesLeaveTheTransferRunning) {
  // The gates are declared before the server because its handler uses them by reference and may
  // still be running while the server shuts down.
  Gate answer_head, answer_body;
  LoopbackServer server([&](const RecordedRequest&, Exchange& ex) {
    answer_head.wait();
    ex.head(200, {{"Connection", "close"}});
    answer_body.wait();
    ex.write("late");
  });
  // Declared after the server, so it is destroyed first. If an assertion returns early, the gates
  // open and the handler is not left blocked while the server is being torn down.
  OpenOnExit open_gates{&answer_head, &answer_body};
  auto engine = make_engine();
  auto response = start(*engine, server.url("/"));

  // The handler cannot answer before its gate opens, so this deadline passes however slow or fast
  // the machine is.
  auto head = response->wait_head(Clock::now() + 20ms);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().reason, StreamStop::Reason::Deadline);
  EXPECT_EQ(head.error().error.kind, Error::Kind::Timeout);
  answer_head.open();
  EXPECT_EQ(response->wait_head(kNoDeadline).value().status, 200);

  // The head is already in but no body byte is, so the wait ends with the Deadline reason rather
  // than with an empty piece, which could be mistaken for data.
  auto piece = response->read(SIZE_MAX, Clock::now() + 20ms);
  ASSERT_FALSE(piece);
  EXPECT_EQ(piece.error().reason, StreamStop::Reason::Deadline);
  answer_body.open();
  EXPECT_EQ(read_to_end(*response).body, "late");
}

// The extra CA file is tried unset, valid and missing. Each stage sets the variable before it
// creates its own engine, because creation is where a bad file is reported.
TEST(StreamEngine, TrustsTheExtraCaFile) {
  test::TempDir dir;
  const auto ca = test::make_test_ca(dir.path());
  LoopbackServer server(test::reply(200, {}, "secure"),
                        {.tls_cert = ca.server_cert, .tls_key = ca.server_key});
  test::ScopedEnv twin("VITE_ZENDRIK_EXTRA_CA_FILE", std::nullopt);
  {
    test::ScopedEnv none("ZENDRIK_EXTRA_CA_FILE", std::nullopt);
    auto engine = make_engine();
    auto head = start(*engine, server.url("/"))->wait_head(kNoDeadline);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().error.kind, Error::Kind::Connect) << head.error().error.text;
  }
  {
    test::ScopedEnv extra("ZENDRIK_EXTRA_CA_FILE", ca.ca_cert.string());
    auto engine = make_engine();
    EXPECT_EQ(read_to_end(*start(*engine, server.url("/"))).body, "secure");
  }
  test::ScopedEnv missing("ZENDRIK_EXTRA_CA_FILE", (dir.path() / "missing.pem").string());
  // Creates the engine directly because the error itself is examined here, whereas the helper used
  // elsewhere hands back an engine ready for use.
  auto refused = StreamEngine::create();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("ZENDRIK_EXTRA_CA_FILE"), std::string::npos);
}

// The test keeps its own hold on the response, which outlives the engine. Ending the engine must
// wake whoever waits on that response, since with kNoDeadline nothing else would end the wait.
TEST(StreamEngine, EndingTheEngineFailsItsOpenResponses) {
  Gate arrived;
  LoopbackServer server([&](const RecordedRequest&, Exchange& ex) {
    arrived.open();
    ex.wait_for_client_close();
  });
  auto engine = make_engine();
  auto response = start(*engine, server.url("/"));
  // Makes sure the request has reached the server, so the engine ends with an exchange under way
  // and not with one still to be sent.
  arrived.wait();
  auto head = std::async(std::launch::async, [&] { return response->wait_head(kNoDeadline); });
  // The other thread may or may not have begun waiting by now; the result has to be the same in
  // both cases, so no further synchronisation is needed.
  engine.reset();
  auto stopped = head.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().reason, StreamStop::Reason::Failed);
  EXPECT_EQ(stopped.error().error.text, "the stream engine stopped");
  response->cancel();  // safe after the engine has gone
  // The cancel is recorded even though the response had already failed.
  EXPECT_TRUE(response->cancelled());
}

}  // namespace
}  // namespace zendrik::http
