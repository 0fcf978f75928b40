// The client against the loopback test server: what goes on the wire, the
// redirect loop, the head of the final response, the pulled body.
#include "http/client.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "test_options.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zendrik::http {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::LoopbackServer;
using test::RecordedRequest;

// A proxy named in the environment must not take the loopback requests.
class ClientTest : public ::testing::Test {
 protected:
  // libcurl reads "*" as every host. Both spellings are set because it looks at both.
  test::ScopedEnv no_proxy_{"no_proxy", "*"};
  test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};

  // Many tests call this for a temporary client that is destroyed at the end of the statement,
  // then go on reading the response. A response must therefore stay usable after its client is
  // gone. A failed build makes value() throw, which fails the test.
  static Client client(Options options = {}) { return Client::build(std::move(options)).value(); }
};

// Keeps the order and spelling of the names as recorded, so the comparisons below also catch a
// reordered or added header.
std::vector<std::string> header_names(const RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  return names;
}

TEST_F(ClientTest, SendsExactlyTheCallersHeaders) {
  LoopbackServer server(test::reply(200, {}, "ok"));
  // The caller's Content-Length contradicts the absent body and must not reach the wire. The empty
  // x-two must, although libcurl drops a header given as a bare "Name:".
  Request get{.method = "GET",
              .url = server.url("/get?x=1"),
              .headers = {{"X-One", "1"}, {"x-two", ""}, {"Content-Length", "99"}},
              .body = std::nullopt};
  ASSERT_TRUE(client().send(get).has_value());
  // The explicit length of 3 keeps the zero byte; built from the literal alone, the string would
  // end after "a".
  Request post{"POST", server.url("/post"), {}, std::string("a\0b", 3)};
  ASSERT_TRUE(
      client(options([&](Options& o) { o.user_agent = "Agent/1"; })).send(post).has_value());
  Request put{"PUT", server.url("/put"), {{"Content-Type", "text/plain"}}, "data"};
  ASSERT_TRUE(client().send(put).has_value());
  Request del{"DELETE", server.url("/delete"), {}, std::nullopt};
  ASSERT_TRUE(client().send(del).has_value());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/get?x=1");
  EXPECT_EQ(header_names(requests[0]), (std::vector<std::string>{"Host", "X-One", "x-two"}));
  EXPECT_EQ(requests[0].header("x-two"), "");
  EXPECT_EQ(requests[1].method, "POST");
  // The list is exact, so it also proves that no Accept and no default form Content-Type, both of
  // which libcurl can add by itself, were sent.
  EXPECT_EQ(header_names(requests[1]),
            (std::vector<std::string>{"Host", "User-Agent", "Content-Length"}));
  EXPECT_EQ(requests[1].header("User-Agent"), "Agent/1");
  EXPECT_EQ(requests[1].body, std::string("a\0b", 3));
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].header("Content-Type"), "text/plain");
  EXPECT_EQ(requests[2].body, "data");
  EXPECT_EQ(requests[3].method, "DELETE");
  // Without a body there is no Content-Length either, not even a zero one.
  EXPECT_EQ(header_names(requests[3]), (std::vector<std::string>{"Host"}));
}

TEST_F(ClientTest, RefusesHeadersThatWouldSplitBeforeSendingAnything) {
  LoopbackServer server(test::reply(200));
  // Covers a full line break, each half of one alone, a zero byte, and a space inside a name.
  for (auto [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"X-Test", "a\r\nInjected: yes"},
                                                        {"X-Test", "a\nb"},
                                                        {"X-Test", "a\rb"},
                                                        {"X-Test", std::string("a\0b", 3)},
                                                        {"Bad Name", "v"}}) {
    // The valid header comes first, so one bad header must refuse the whole request and not just
    // be skipped.
    Request request{"GET", server.url("/"), {{"X-Fine", "1"}, {name, value}}, std::nullopt};
    auto response = client().send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Other);
    // The refusal must not echo the offending value.
    EXPECT_EQ(response.error().text.find("Injected"), std::string::npos);
  }
  // Zero connections, not just zero requests: the headers are checked before the client connects.
  EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST_F(ClientTest, HeadDoesNotWaitForABody) {
  LoopbackServer server([](const RecordedRequest&, Exchange& exchange) {
    // Announces 100,000 bytes and sends none, as a HEAD answer may. A client waiting for them
    // would hit its 8 s limit before the 10 s stall ends, and so fail here instead of passing
    // late.
    exchange.head(200, {{"Content-Length", "100000"}, {"X-Answer", "yes"}});
    exchange.stall(10s);
  });
  Request request{"HEAD", server.url("/"), {}, std::nullopt};
  auto start = std::chrono::steady_clock::now();
  auto response = client(options([&](Options& o) { o.total_timeout = 8s; })).send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->header("x-answer"), "yes");
  EXPECT_EQ(response->read_up_to(10).value(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
}

TEST_F(ClientTest, OnlyTheFinalResponsesHead) {
  LoopbackServer server([](const RecordedRequest&, Exchange& exchange) {
    // An interim response with a head of its own; its Link must not show up among the final
    // headers.
    exchange.write("HTTP/1.1 103 Early Hints\r\nLink: </x.css>\r\n\r\n");
    exchange.write(
        "HTTP/1.1 200 OK\r\nX-Final: 1\r\nX-Folded: a\r\n  b\r\nContent-Length: 2\r\n\r\nhi");
  });
  Request request{"GET", server.url("/"), {}, std::nullopt};
  auto response = client().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status(), 200);
  // The folded value, "a" then a line break and two spaces before "b", is joined with a single
  // space.
  EXPECT_EQ(response->headers(),
            (Headers{{"X-Final", "1"}, {"X-Folded", "a b"}, {"Content-Length", "2"}}));
  EXPECT_EQ(response->read_up_to(100).value(), "hi");
}

TEST_F(ClientTest, RedirectLoop) {
  // The named paths each give one special redirect; other paths fall to the chain, where /chain/N
  // leads to /chain/N-1 and /chain/0 answers "end".
  LoopbackServer server(
      test::routes({{"/no-location", test::redirect_without_location(301)},
                    {"/bad", test::redirect(302, "/caf\xC3\xA9")},
                    {"/not-url", test::redirect(302, "http://[oops/")},
                    {"/ftp", test::redirect(302, "ftp://example.com/")},
                    {"/frag", test::redirect(307, "/chain/0#section")}},
                   test::redirect_chain(302, test::reply(200, {{"X-End", "1"}}, "end"))));
  Client follow = client(options([&](Options& o) { o.redirects = RedirectPolicy::follow(8); }));

  // Exactly at the limit: eight redirects from /chain/8 down to /chain/0, which makes nine
  // requests.
  Request eight{"GET", server.url(test::chain_path(8)), {}, std::nullopt};
  auto response = follow.send(eight);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->url(), server.url("/chain/0"));
  // send also writes the final address into the caller's request, so a request reused afterwards
  // starts from there.
  EXPECT_EQ(eight.url, server.url("/chain/0"));
  EXPECT_EQ(response->header("Location"), std::nullopt);
  EXPECT_EQ(response->read_up_to(100).value(), "end");

  Request nine{"GET", server.url(test::chain_path(9)), {}, std::nullopt};
  auto failed = follow.send(nine);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "слишком много перенаправлений");
  // The ninth request of the second chain is still sent, and only its redirect is refused. Both
  // chains thus cost nine requests, 18 in all.
  EXPECT_EQ(server.requests().size(), 9u + 9u);

  Request none{"GET", server.url(test::chain_path(2)), {}, std::nullopt};
  // Without a follow policy the 302 is an ordinary response, with its Location left for the
  // caller.
  auto first = client().send(none);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status(), 302);
  EXPECT_EQ(first->header("Location"), "/chain/1");
  EXPECT_EQ(first->url(), server.url("/chain/2"));

  Request no_location{"GET", server.url("/no-location"), {}, std::nullopt};
  // With nowhere to go, a redirect status is handed back as the final response rather than as an
  // error.
  EXPECT_EQ(follow.send(no_location).value().status(), 301);
  // One Location holds raw non-ASCII bytes, the other cannot be parsed as a URL. Both end in the
  // same error text.
  for (const char* path : {"/bad", "/not-url"}) {
    Request bad{"GET", server.url(path), {}, std::nullopt};
    EXPECT_EQ(follow.send(bad).error().text, "неверный адрес перенаправления") << path;
  }
  Request ftp{"GET", server.url("/ftp"), {}, std::nullopt};
  EXPECT_EQ(follow.send(ftp).error().kind, Error::Kind::Other);
  // A 307 must repeat the method and the body. The fragment of its Location does not appear in the
  // resulting address.
  Request frag{"POST", server.url("/frag"), {}, "keep"};
  auto kept = follow.send(frag);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->url(), server.url("/chain/0"));
  EXPECT_EQ(server.requests().back().method, "POST");
  EXPECT_EQ(server.requests().back().body, "keep");
}

TEST_F(ClientTest, BodyIsPulledWithBackPressure) {
  constexpr std::size_t kPiece = 1 << 20;
  constexpr std::size_t kPieces = 48;
  // Shared with the handler, which captures its own copy of the pointer and so can go on counting
  // whatever the test body does.
  auto written = std::make_shared<std::atomic<std::size_t>>(0);
  LoopbackServer server([written](const RecordedRequest&, Exchange& exchange) {
    exchange.head(200, {{"Content-Length", std::to_string(kPiece * kPieces)}});
    // Stops when the client has gone, so a failed assertion does not leave the handler writing the
    // remaining pieces.
    for (std::size_t i = 0; i < kPieces && !exchange.peer_gone(); ++i) {
      exchange.write(std::string(kPiece, static_cast<char>('a' + i % 26)));
      *written += kPiece;
    }
  });
  Request request{"GET", server.url("/big"), {}, std::nullopt};
  auto response = client().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  // Nobody reads: the server is held up by full buffers, not drained into
  // the client's memory.
  std::this_thread::sleep_for(500ms);
  // Fewer than 24 of the 48 MiB may have been accepted by then.
  EXPECT_LT(written->load(), kPiece * kPieces / 2);

  std::size_t total = 0;
  bool pattern_ok = true;
  while (true) {
    auto piece = response->read(100000);
    ASSERT_TRUE(piece.has_value()) << piece.error().text;
    if (piece->empty()) break;
    ASSERT_LE(piece->size(), 100000u);
    for (std::size_t i = 0; i < piece->size(); i += 4099) {
      // The expected letter follows from the absolute offset, not from how reads are cut: offset
      // 1,048,576 lies in piece 1 and must be 'b', and piece 26 begins again at 'a'. Lost or
      // repeated data would shift the letters.
      pattern_ok &= (*piece)[i] == static_cast<char>('a' + (total + i) / kPiece % 26);
    }
    total += piece->size();
  }
  EXPECT_EQ(total, kPiece * kPieces);
  EXPECT_TRUE(pattern_ok);
}

TEST_F(ClientTest, EventsArriveAsTheyAreSent) {
  // The server sends each event only once the client has read the one
  // before, so every event must reach the reader by itself while the
  // stream stays open (never held back to be handed over with the next).
  const std::vector<std::string> events{"one", "two", "three"};
  // The count of pieces read, and the signal that lets the server go on: event i waits until it
  // reaches i, so the first goes out at once. It is declared before the server because the handler
  // refers to it.
  std::atomic<std::size_t> read{0};
  LoopbackServer server([&](const RecordedRequest&, Exchange& exchange) {
    exchange.head(200, {{"Content-Type", "text/event-stream"}, {"Connection", "close"}});
    // If an event were held back, reader and server would wait for each other; this limit turns
    // that into a failed comparison instead of a hang.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    for (std::size_t i = 0; i < events.size() && !exchange.peer_gone(); ++i) {
      while (read.load() < i && std::chrono::steady_clock::now() < give_up) exchange.stall(5ms);
      exchange.write("data: " + events[i] + "\n\n");
    }
  });
  Request request{"GET", server.url("/events"), {}, std::nullopt};
  auto response = client().send(request);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->header("Content-Type"), "text/event-stream");
  std::vector<std::string> pieces;
  while (true) {
    auto piece = response->read();
    ASSERT_TRUE(piece.has_value()) << piece.error().text;
    if (piece->empty()) break;
    pieces.emplace_back(*piece);
    // Set only after the piece is stored, since this is what releases the next event.
    read = pieces.size();
  }
  // One piece for each event: two events joined, or one split, would fail here.
  EXPECT_EQ(pieces,
            (std::vector<std::string>{"data: one\n\n", "data: two\n\n", "data: three\n\n"}));
}

TEST_F(ClientTest, Failures) {
  LoopbackServer server(test::cut_body("only this", 100));
  Request cut{"GET", server.url("/"), {}, std::nullopt};
  auto response = client().send(cut);
  // The head arrived whole, so send succeeds; the missing bytes show only when the body is read.
  ASSERT_TRUE(response.has_value());
  auto body = response->read_up_to(1000);
  // The short body is an error, not a shorter success: the bytes that did arrive are not returned
  // as if complete.
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, Error::Kind::Other);
  EXPECT_FALSE(response->read().has_value());  // the failure stays

  Request refused{"GET", "http://127.0.0.1:1/", {}, std::nullopt};
  EXPECT_EQ(client().send(refused).error().kind, Error::Kind::Connect);

  // Text that is no URL, two schemes other than HTTP, and a port above 65,535. They must report
  // Other, which keeps an unusable address apart from a peer that could not be reached.
  for (const char* url :
       {"not a url", "ftp://127.0.0.1/", "file:///etc/passwd", "http://127.0.0.1:99999/"}) {
    Request bad{"GET", url, {}, std::nullopt};
    auto error = client().send(bad);
    ASSERT_FALSE(error.has_value()) << url;
    EXPECT_EQ(error.error().kind, Error::Kind::Other) << url;
  }
}

TEST_F(ClientTest, ErrorTextsHoldNoQuery) {
  // The refused connection guarantees an error for an address with a query, whose text is then
  // searched for the query's value.
  Request request{"GET", "http://127.0.0.1:1/path?token=secret", {}, std::nullopt};
  auto error = client().send(request).error();
  EXPECT_EQ(error.text.find("secret"), std::string::npos) << error.text;
}

}  // namespace
}  // namespace zendrik::http
