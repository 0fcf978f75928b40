// Model streams through call(), against loopback servers, with the waits of
// the executor shortened at construction and the provider key injected.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/serialize.hpp>

#include "agent_kernel/frames.h"
#include "agent_kernel/model_endpoint.h"
#include "agent_kernel/native_executor.h"
#include "http/streamed_response.h"
#include "lib/json.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_time.h"

namespace zendrik::agent_kernel {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using zendrik::test::Exchange;
using zendrik::test::LoopbackServer;
using zendrik::test::RecordedRequest;

// An SSE head, then `first`, then silence until the server stops.
zendrik::test::Handler held_stream(std::string first = "data: 1\n\n") {
  // The capture is by value because the server keeps and runs the handler after this function has
  // returned.
  return [first](const RecordedRequest&, Exchange& ex) {
    ex.head(200, {{"Content-Type", "text/event-stream"}, {"Connection", "close"}});
    ex.write(first);
    ex.stall(30s);
  };
}

// Whether thread `tid` of this process sleeps in a futex wait (where a
// waiting condition variable sleeps).
bool sleeps_in_futex(pid_t tid) {
  // On Linux this file begins with the number of the system call the thread is blocked in, or with
  // the word "running" while it is not blocked.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  // A file that cannot be opened leaves the -1, and a first word that is no number makes the
  // extraction store 0. Neither equals SYS_futex, so both count as not sleeping.
  long number = -1;
  in >> number;
  return number == SYS_futex;
}

std::string decode64(std::string_view text) {
  static const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    // Padding ends the data. The two or four bits still waiting then are filler and are dropped.
    if (c == '=') break;
    // Old bits are not cleared. They move up and out of the unsigned value, which is well defined,
    // and at most the lowest 12 bits are still needed at this point.
    value = (value << 6) | static_cast<unsigned>(digits.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The mask removes the bits above this byte, which have gone out already.
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return out;
}

// Fixture that gives each test its own server, directory and provider key. A test picks a server
// behaviour through the first path segment of the base URL, opens a stream with open_payload() and
// run(), and then reads or cancels it by its id.
class NativeStreams : public ::testing::Test {
 protected:
  NativeStreams()
      : server_(zendrik::test::routes({
            {"/sse/v1/chat/completions", zendrik::test::event_stream({"{\"a\":1}", "[DONE]"}, 0ms)},
            {"/hold/v1/chat/completions", held_stream()},
            {"/quiet/v1/chat/completions",
             [](const RecordedRequest&, Exchange& ex) {
               // The head goes out at once and no body follows. The open therefore succeeds and
               // the wait falls on the read, whereas /silent holds back the head and makes the
               // open itself wait.
               ex.head(200, {{"Content-Type", "text/event-stream"}, {"Connection", "close"}});
               ex.stall(30s);
             }},
            {"/silent/v1/chat/completions", zendrik::test::stall_before_head(30s)},
            {"/burst/v1/chat/completions",
             [](const RecordedRequest&, Exchange& ex) {
               ex.head(200, {{"Content-Type", "text/event-stream"}, {"Connection", "close"}});
               // Five mebibytes are more than one read may return (four), so this body takes at
               // least two reads.
               ex.write(std::string(5 * 1024 * 1024, 'b'));
             }},
            {"/limited/v1/chat/completions",
             zendrik::test::reply(429,
                                  {{"Content-Type", "application/json"},
                                   {"Retry-After", "7"},
                                   {"X-Request-Id", "req-1"},
                                   {"Request-Id", "caf\xc3\xa9"},
                                   {"X-Other", "kept out"}},
                                  R"({"error":"slow down"})")},
            {"/cut/v1/chat/completions", zendrik::test::cut_body("data: partial", 100)},
        })) {}

  // Waits of a minute: a head or a piece the server sends only has to come
  // eventually, however busy the machine is. Tests of the time-outs
  // shorten one of them.
  static NativeLimits patient() {
    NativeLimits limits;
    limits.head_timeout = 60s;
    limits.chunk_timeout = 60s;
    return limits;
  }

  // Executors made in one test share the directory, the server and the key, but each has its own
  // limits and its own table of streams.
  std::shared_ptr<NativeExecutor> executor(NativeLimits limits = patient()) {
    NativeOptions options;
    options.limits = limits;
    options.services = unavailable_services();
    // The callback looks at the fixture when it is called, so a test can change key_ between two
    // opens of the same executor. It holds `this`, so the executor must not outlive the fixture.
    options.keys = [this](std::string_view) { return key_; };
    auto made = NativeExecutor::create(nullptr, dir_.path(), std::move(options));
    EXPECT_TRUE(made) << made.error();
    return *made;
  }

  // Builds a payload that the executor accepts as it stands, so that a test can spoil one member
  // and know what caused the refusal. A base ending in /sse gives a url ending in
  // /sse/v1/chat/completions.
  static json::object open_payload(std::string_view id, std::string_view base,
                                   std::string_view provider = "kavorent",
                                   std::string_view path = "/v1/chat/completions") {
    json::object payload;
    payload["id"] = id;
    payload["binding"] = json::object{{"provider", provider}, {"baseUrl", base}};
    // The binding keeps the base as given, while the url is built from the base without its
    // trailing slashes. The executor compares the two after the same trimming.
    payload["url"] = std::string(without_slashes(base)) + std::string(path);
    payload["body"] = R"({"model":"m","stream":true})";
    payload["headers"] = json::object{{"x-zendrik-run-id", "run-1"}};
    return payload;
  }
  static std::string_view without_slashes(std::string_view s) {
    while (s.ends_with('/')) s.remove_suffix(1);
    return s;
  }

  // Wraps a payload in a frame and makes the call on the calling thread. The payload is copied, so
  // a test can change it and send it again. The fixed nativeId does no harm, as the outcome is
  // returned directly.
  static NativeOutcome run(NativeExecutor& ex, std::string_view method,
                           const json::value& payload) {
    json::object frame;
    frame["nativeId"] = 1;
    frame["method"] = method;
    frame["payload"] = payload;
    return ex.call(frame);
  }
  // Folds both kinds of outcome into one string, so that a single comparison checks either: the
  // bare error code on failure, or "ok " and the JSON on success. Where the JSON does not matter,
  // tests compare the first two characters.
  static std::string code(const NativeOutcome& outcome) {
    return outcome ? "ok " + json::serialize(*outcome) : outcome.error();
  }
  static json::object id_payload(std::string_view id) { return json::object{{"id", id}}; }

  // Returns copies, in the order in which the server lists them. The whole target has to match, so
  // a request with a query string would not be found under its plain path.
  std::vector<RecordedRequest> requests_to(std::string_view path) const {
    std::vector<RecordedRequest> found;
    for (auto& r : server_.requests())
      if (r.target == path) found.push_back(r);
    return found;
  }

  zendrik::test::TempDir dir_;
  // Three states: an error is a refusal by the key store and becomes the outcome of the open, an
  // empty optional means a request without Authorization, and a string is sent as the bearer
  // token.
  std::expected<std::optional<std::string>, std::string> key_ = std::optional<std::string>();
  LoopbackServer server_;
};

TEST_F(NativeStreams, EightOpenStreamsThenBusyUntilOneIsCancelled) {
  auto ex = executor();
  // These streams stay open without ending by themselves, so each one keeps its place until it is
  // cancelled.
  const std::string base = server_.url("/hold");
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(run(*ex, "ModelOpen", open_payload("s" + std::to_string(i), base)))
        << "stream " << i;
  EXPECT_EQ(code(run(*ex, "ModelOpen", open_payload("s8", base))), "native_busy");
  EXPECT_EQ(code(run(*ex, "ModelCancel", id_payload("s3"))), R"(ok {"cancelled":true})");
  EXPECT_EQ(code(run(*ex, "ModelRead", id_payload("s3"))), "native_stream_missing");
  // This works for two reasons: the cancel gave a place back, and the earlier native_busy did not
  // use up the id s8.
  EXPECT_TRUE(run(*ex, "ModelOpen", open_payload("s8", base)));
  // Eight streams are open again at this point, yet the answer is not native_busy. A known id is
  // noticed before the streams are counted, and so is the cancelled id below.
  EXPECT_EQ(code(run(*ex, "ModelOpen", open_payload("s8", base))), "native_request_already_sent");
  // A cancelled id stays refused.
  EXPECT_EQ(code(run(*ex, "ModelOpen", open_payload("s3", base))), "aborted");
}

TEST_F(NativeStreams, CancelBeforeOpenSendsNothing) {
  auto ex = executor();
  // No stream has this id yet. The cancellation is remembered all the same and meets the open that
  // comes after it.
  run(*ex, "ModelCancel", id_payload("early"));
  EXPECT_EQ(code(run(*ex, "ModelOpen", open_payload("early", server_.url("/sse")))), "aborted");
  EXPECT_TRUE(server_.requests().empty());
  // Stronger than the absence of requests: the refusal comes before a connection is even made.
  EXPECT_EQ(server_.connections_accepted(), 0u);
}

TEST_F(NativeStreams, AStreamIsReadToItsEndAndThenMissing) {
  auto ex = executor();
  auto opened = run(*ex, "ModelOpen", open_payload("s", server_.url("/sse")));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->at("status"), 200);
  EXPECT_EQ(json::serialize(opened->at("headers")), R"({"content-type":"text/event-stream"})");
  std::string body;
  // The bound turns a stream that does not end into a failed comparison instead of a hanging test.
  // Pieces may be cut anywhere, so only the joined body is compared.
  for (int i = 0; i < 20; ++i) {
    auto chunk = run(*ex, "ModelRead", id_payload("s"));
    ASSERT_TRUE(chunk) << chunk.error();
    // The last reply is {"done":true} without "data", so the loop has to stop before it looks for
    // data.
    if (chunk->at("done") == true) break;
    body += decode64(chunk->at("data").as_string());
  }
  EXPECT_EQ(body, "data: {\"a\":1}\n\ndata: [DONE]\n\n");
  EXPECT_EQ(code(run(*ex, "ModelRead", id_payload("s"))), "native_stream_missing");
  // The id is free again: it was finished, not cancelled.
  EXPECT_TRUE(run(*ex, "ModelOpen", open_payload("s", server_.url("/sse"))));
}

TEST_F(NativeStreams, RequestCarriesOnlyItsOwnHeaders) {
  auto ex = executor();
  // The key is set before each open because the executor asks for it anew every time. The four
  // opens use a key, no key and two refusals in turn.
  key_ = std::optional<std::string>("sk-123");
  ASSERT_TRUE(run(*ex, "ModelOpen", open_payload("a", server_.url("/sse"), "api")));
  key_ = std::optional<std::string>();
  json::object budgeted = open_payload("b", server_.url("/sse"), "api");
  budgeted["headers"] = json::object{{"x-zendrik-budgeted", "1"}};
  ASSERT_TRUE(run(*ex, "ModelOpen", budgeted));
  // Refused by the store: the sentence is the outcome (and no request).
  key_ = std::unexpected(std::string("Войдите в аккаунт Zendrik — ключи хранятся у аккаунта"));
  EXPECT_EQ(code(run(*ex, "ModelOpen", open_payload("c", server_.url("/sse"), "api"))),
            "Войдите в аккаунт Zendrik — ключи хранятся у аккаунта");
  key_ = std::unexpected(std::string("provider_credentials_missing"));
  EXPECT_EQ(code(run(*ex, "ModelOpen", open_payload("d", server_.url("/sse"), "api"))),
            "provider_credentials_missing");

  const auto requests = requests_to("/sse/v1/chat/completions");
  // Four opens but two requests: the refusals for c and d came before anything was sent.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, R"({"model":"m","stream":true})");
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) names.push_back(name);
    // Names are compared as a complete ordered list, so one header too many fails the test. This
    // also shows that neither x-zendrik-run-id of the first open nor x-zendrik-budgeted of the
    // second is passed on for "api".
    const std::vector<std::string> expected =
        &r == &requests[0]
            ? std::vector<std::string>{"Host", "Content-Type", "Authorization", "Content-Length"}
            : std::vector<std::string>{"Host", "Content-Type", "Content-Length"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-123");
}

TEST_F(NativeStreams, BodyLimitIsSixMebibytes) {
  auto ex = executor();
  json::object payload = open_payload("big", server_.url("/sse"));
  // 6 * 1024 * 1024 = 6291456 bytes is the largest body accepted. One byte more is refused without
  // a request.
  payload["body"] = std::string(6'291'456, 'x');
  EXPECT_TRUE(run(*ex, "ModelOpen", payload));
  // The stream "big" was not read to its end and still holds its id, so the second open needs
  // another one.
  payload["id"] = "bigger";
  payload["body"] = std::string(6'291'457, 'x');
  EXPECT_EQ(code(run(*ex, "ModelOpen", payload)), "native_input_limit");
  const auto requests = requests_to("/sse/v1/chat/completions");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.size(), 6'291'456u);
}

TEST_F(NativeStreams, ShutdownEndsAWaitingReadAndLaterOpens) {
  auto ex = executor();
  ASSERT_TRUE(run(*ex, "ModelOpen", open_payload("w", server_.url("/hold"))));
  // Taking this event first leaves the next read with nothing to return, so that it has to wait.
  ASSERT_TRUE(run(*ex, "ModelRead", id_payload("w")));  // the first event
  // Written by the reading thread and polled by this one, hence atomic. Zero means that the thread
  // has not started yet.
  std::atomic<pid_t> reader{0};
  auto waiting = std::async(std::launch::async, [&] {
    reader = static_cast<pid_t>(::syscall(SYS_gettid));
    return code(run(*ex, "ModelRead", id_payload("w")));
  });
  // The read has taken the stream and waits for the next piece.
  ASSERT_TRUE(zendrik::test::eventually([&] { return reader != 0 && sleeps_in_futex(reader); }));
  // Shutting down before the reader sleeps would test an early refusal instead of the waking of a
  // read in progress.
  ex->shutdown();
  EXPECT_EQ(waiting.get(), "aborted");
  // Shutdown also empties the table, so a later read finds no stream, while a later open is
  // refused as aborted.
  EXPECT_EQ(code(run(*ex, "ModelRead", id_payload("w"))), "native_stream_missing");
  EXPECT_EQ(code(run(*ex, "ModelOpen", open_payload("x", server_.url("/sse")))), "aborted");
}

// Waits of half a second against servers silent for half a minute.
TEST_F(NativeStreams, SilenceEndsInInferenceTimeout) {
  NativeLimits limits = patient();
  limits.head_timeout = 500ms;
  auto heads = executor(limits);
  EXPECT_EQ(code(run(*heads, "ModelOpen", open_payload("h", server_.url("/silent")))),
            "inference_timeout");
  // The failed open took its id out of the table again.
  EXPECT_EQ(code(run(*heads, "ModelRead", id_payload("h"))), "native_stream_missing");

  // Starts from the long waits again, so that only the wait for a piece is short and a slow head
  // cannot cause the time-out expected below.
  limits = patient();
  limits.chunk_timeout = 500ms;
  auto reads = executor(limits);
  ASSERT_TRUE(run(*reads, "ModelOpen", open_payload("c", server_.url("/quiet"))));
  EXPECT_EQ(code(run(*reads, "ModelRead", id_payload("c"))), "inference_timeout");
  // A timed-out read leaves the stream open for a cancel.
  EXPECT_EQ(code(run(*reads, "ModelRead", id_payload("c"))), "inference_timeout");
}

TEST_F(NativeStreams, BurstArrivesWholeInChunksOfAtMostFourMebibytes) {
  constexpr std::size_t kBurst = 5u * 1024 * 1024;
  auto ex = executor();
  ASSERT_TRUE(run(*ex, "ModelOpen", open_payload("b", server_.url("/burst"))));
  // The response behind the stream lets the test watch the buffer fill without taking anything out
  // of it by a read.
  const auto response = ex->response_of("b");
  ASSERT_TRUE(response);
  std::vector<std::size_t> sizes;
  std::size_t total = 0;
  // An ASSERT inside a lambda leaves the lambda, not the test. The check of sizes.size() after the
  // first call is what stops the test before sizes[0] is used.
  const auto read_chunk = [&] {
    auto chunk = run(*ex, "ModelRead", id_payload("b"));
    ASSERT_TRUE(chunk) << chunk.error();
    ASSERT_EQ(chunk->at("done"), false);
    const std::string bytes = decode64(chunk->at("data").as_string());
    EXPECT_EQ(bytes.find_first_not_of('b'), std::string::npos);
    sizes.push_back(bytes.size());
    total += bytes.size();
  };
  // The transfer fills the stream's buffer up to its limit (less than one
  // more receive) and pauses; the first read takes the buffer.
  ASSERT_TRUE(zendrik::test::eventually([&] { return response->paused(); }));
  read_chunk();
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_LE(sizes[0], 4u * 1024 * 1024);
  // The transfer pauses less than one receive below four mebibytes, so a first piece of three or
  // less would mean that the read did not take the whole buffer.
  EXPECT_GT(sizes[0], 3u * 1024 * 1024);
  // The read made room: the rest arrives, and the second read takes it.
  ASSERT_TRUE(zendrik::test::eventually([&] {
    // Waiting for all of the rest makes the number of reads certain. If the first read took
    // 4194304 bytes, 5242880 - 4194304 = 1048576 must be waiting; a read made earlier could return
    // just a part of them.
    return response->unread_bytes() == kBurst - sizes[0];
  })) << response->unread_bytes();
  read_chunk();
  EXPECT_EQ(total, kBurst);
  EXPECT_EQ(code(run(*ex, "ModelRead", id_payload("b"))), R"(ok {"done":true})");
  EXPECT_EQ(sizes.size(), 2u);
}

TEST_F(NativeStreams, StatusAndHandedBackHeaders) {
  auto ex = executor();
  auto opened = run(*ex, "ModelOpen", open_payload("l", server_.url("/limited")));
  ASSERT_TRUE(opened) << opened.error();
  // An error status of the server is no failure of the open. Status and body reach the caller as
  // those of any other stream.
  EXPECT_EQ(opened->at("status"), 429);
  // Names come back in lower case. X-Other is left out, and so is Request-Id, whose value here has
  // bytes outside ASCII.
  EXPECT_EQ(json::serialize(opened->at("headers")),
            R"({"content-type":"application/json","retry-after":"7","x-request-id":"req-1"})");
  auto chunk = run(*ex, "ModelRead", id_payload("l"));
  ASSERT_TRUE(chunk);
  EXPECT_EQ(decode64(chunk->at("data").as_string()), R"({"error":"slow down"})");
}

TEST_F(NativeStreams, ABrokenBodyIsAnIncompleteStream) {
  auto ex = executor();
  ASSERT_TRUE(run(*ex, "ModelOpen", open_payload("c", server_.url("/cut"))));
  std::string got;
  NativeOutcome last;
  for (int i = 0; i < 10; ++i) {
    // What arrived before the break is handed out first, and the error follows once those bytes
    // are used up. That is why both `got` and `last` are checked.
    last = run(*ex, "ModelRead", id_payload("c"));
    if (!last) break;
    got += decode64(last->at("data").as_string());
  }
  EXPECT_EQ(got, "data: partial");
  EXPECT_EQ(code(last), "incomplete_stream");
  // Failures of a read leave the stream to the engine's cancel.
  EXPECT_EQ(code(run(*ex, "ModelRead", id_payload("c"))), "incomplete_stream");
}

TEST_F(NativeStreams, RememberedCancellationsAreBounded) {
  NativeLimits limits = patient();
  // With room for two, a and b fill the memory and the cancellation of c is not kept: older
  // entries stay and the newest is let go. So b is refused below, while c opens.
  limits.max_cancelled = 2;
  auto ex = executor(limits);
  for (const char* id : {"a", "b", "c"}) run(*ex, "ModelCancel", id_payload(id));
  EXPECT_EQ(code(run(*ex, "ModelOpen", open_payload("b", server_.url("/sse")))), "aborted");
  EXPECT_TRUE(run(*ex, "ModelOpen", open_payload("c", server_.url("/sse"))));
}

TEST_F(NativeStreams, ArgumentAndEndpointRules) {
  auto ex = executor();
  const std::string origin = server_.origin();
  // Starts from a valid payload, applies one change and returns the code of the open. A refused
  // open does not keep its id, which is why p9 can serve for several sources in turn.
  const auto with = [&](std::string_view id, auto change) {
    json::object payload = open_payload(id, origin + "/sse");
    change(payload);
    return code(run(*ex, "ModelOpen", payload));
  };
  // The return type is spelled out to give a reference. Without it the lambda would return a copy
  // and the changes would not reach the payload.
  const auto binding = [](json::object& p) -> json::object& { return p["binding"].as_object(); };
  EXPECT_EQ(with("", [](auto&) {}), "native_invalid_request");
  EXPECT_EQ(with(std::string(129, 'i'), [](auto&) {}), "native_invalid_request");
  EXPECT_EQ(with("p1", [&](auto& p) { binding(p)["provider"] = "openai"; }),
            "unsupported_provider");
  // Provider names are compared with their case: "kavorent" is accepted, this spelling is not.
  EXPECT_EQ(with("p2", [&](auto& p) { binding(p)["provider"] = "Kavorent"; }),
            "unsupported_provider");
  EXPECT_EQ(with("p3", [&](auto& p) { binding(p).erase("baseUrl"); }), "native_invalid_request");
  // The url has to be exactly the base and the endpoint path of the provider. A query is as much a
  // change as another path.
  EXPECT_EQ(with("p4", [&](auto& p) { p["url"] = origin + "/sse/v1/chat/completions?x=1"; }),
            "native_endpoint_changed");
  EXPECT_EQ(with("p5", [&](auto& p) { p["url"] = origin + "/other/v1/chat/completions"; }),
            "native_endpoint_changed");
  EXPECT_EQ(with("p6", [&](auto& p) { p["body"] = ""; }), "native_invalid_request");
  // Plain http: allowed for "api", refused for "reziv".
  EXPECT_EQ(with("p7", [&](auto& p) { binding(p)["provider"] = "reziv"; }),
            "native_endpoint_changed");
  EXPECT_EQ(with("p8", [&](auto& p) { binding(p)["provider"] = "api"; }).substr(0, 2), "ok");
  // A user name, even without a password; an empty source.
  for (const std::string_view source :
       {std::string_view("http://user@127.0.0.1:1"), std::string_view(""),
        std::string_view("http://127.0.0.1:1/x#f"), std::string_view("ftp://127.0.0.1/")})
    EXPECT_EQ(with("p9", [&](auto& p) { binding(p)["modelSourceUrl"] = source; }),
              "native_endpoint_changed")
        << source;
  // Trailing slashes of the base are dropped; a source that is no string
  // leaves the base in charge.
  EXPECT_EQ(with("p10",
                 [&](auto& p) {
                   // The url of the payload still has a single slash after /sse, so it matches
                   // once the slashes of the base are gone.
                   binding(p)["baseUrl"] = origin + "/sse///";
                   binding(p)["modelSourceUrl"] = 5;
                 })
                .substr(0, 2),
            "ok");
  // The request goes to the model source with the endpoint path.
  EXPECT_EQ(with("p11",
                 [&](auto& p) {
                   // Names under .invalid are reserved and do not resolve, so this open can
                   // succeed only if the request goes to the source. The url is still checked
                   // against the base.
                   binding(p)["baseUrl"] = "http://models.invalid/sse";
                   p["url"] = "http://models.invalid/sse/v1/chat/completions";
                   binding(p)["modelSourceUrl"] = origin + "/sse/";
                 })
                .substr(0, 2),
            "ok");
  // The accepted opens are p8, p10 and p11. Every other case was refused before a request to this
  // path.
  EXPECT_EQ(requests_to("/sse/v1/chat/completions").size(), 3u);
}

TEST(NativeStreamRules, OnlyGigachatGetsTheForwardedHeaders) {
  // One member for each reason to drop a header: a name in another case, a value that is no
  // string, a value of 257 characters and a name that is not forwarded. Only the run id passes.
  const auto headers = parse_json(R"({"x-zendrik-run-id":"run-1","X-Zendrik-Attempt-Id":"a",)"
                                  R"("x-zendrik-attempt-id":5,"x-zendrik-budgeted":")" +
                                  std::string(257, '1') + R"(","authorization":"Bearer x"})")
                           .value();
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(forwarded_headers(headers, "gigachat"), (Pairs{{"x-zendrik-run-id", "run-1"}}));
  EXPECT_EQ(forwarded_headers(headers, "ollama"), Pairs{});
  // 256 characters is the longest value forwarded, one less than the value dropped above.
  const auto at_limit =
      parse_json(R"({"x-zendrik-budgeted":")" + std::string(256, '1') + R"("})").value();
  EXPECT_EQ(forwarded_headers(at_limit, "gigachat").size(), 1u);
  // Two path segments name a scope and the first one wins. The match respects case, so the
  // lower-case segment below falls back to GIGACHAT_API_PERS, as does text that is no URL.
  EXPECT_EQ(gigachat_scope("https://h/api/GIGACHAT_API_B2B/GIGACHAT_API_CORP/v1"),
            "GIGACHAT_API_B2B");
  EXPECT_EQ(gigachat_scope("https://h/api/gigachat_api_corp/v1"), "GIGACHAT_API_PERS");
  EXPECT_EQ(gigachat_scope("not a url"), "GIGACHAT_API_PERS");
}

TEST(NativeStreamsTls, RezivOnPlainBaseGoesToItsHttpsSource) {
  zendrik::test::TempDir dir;
  const auto ca = zendrik::test::make_test_ca(dir.path() / "ca");
  // Set before the executor exists, so that its HTTPS request can accept the server certificate,
  // which comes from this test authority.
  zendrik::test::ScopedEnv trust("ZENDRIK_EXTRA_CA_FILE", ca.ca_cert.string());
  LoopbackServer tls(
      zendrik::test::reply(200, {{"Content-Type", "text/event-stream"}}, "data: 1\n\n"),
      {.tls_cert = ca.server_cert, .tls_key = ca.server_key});
  NativeOptions options;
  options.services = unavailable_services();
  // The key contains the name of the provider, so the Authorization header checked at the end
  // shows whose key was asked for.
  options.keys = [](std::string_view provider) {
    return std::expected<std::optional<std::string>, std::string>(std::string("k-") +
                                                                  std::string(provider));
  };
  auto ex = NativeExecutor::create(nullptr, dir.path(), std::move(options)).value();
  json::object payload;
  payload["id"] = "r";
  // A plain http base alone is refused for "reziv". It passes here because the request goes to the
  // https source, and the rule applies to the address that is really used.
  payload["binding"] = json::object{{"provider", "reziv"},
                                    {"baseUrl", "http://127.0.0.1:9/base"},
                                    {"modelSourceUrl", tls.origin() + "/src"}};
  payload["url"] = "http://127.0.0.1:9/base/responses";
  payload["body"] = "{}";
  json::object frame{{"nativeId", 1}, {"method", "ModelOpen"}, {"payload", payload}};
  auto opened = ex->call(frame);
  ASSERT_TRUE(opened) << opened.error();
  const auto requests = tls.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The path of the source replaces that of the base, and the endpoint path follows it: /src and
  // /responses.
  EXPECT_EQ(requests[0].target, "/src/responses");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer k-reziv");
}

TEST_F(NativeStreams, ReadRepliesAreTheFramesOfTheReadOutcomes) {
  // Reads answered as the engine's reads are: every frame is, byte for
  // byte, the reply frame of the outcome it carries, and the pieces make up
  // the whole body.
  auto ex = executor();
  ASSERT_TRUE(run(*ex, "ModelOpen", open_payload("framed", server_.url("/burst"))));
  const json::value native_id("n-1");
  std::string lent;  // a buffer lent as the writer queue lends one
  std::string body;
  // Collects the two replies without data: the end of the stream, then the error of a read after
  // it. Finding both stops the loop before its bound of ten.
  std::vector<std::string> ends;
  for (int i = 0; i < 10 && ends.size() < 2; ++i) {
    std::string frame = ex->read_reply(native_id, id_payload("framed"), std::move(lent));
    ASSERT_TRUE(frame.ends_with('\n'));
    auto reply = parse_json(std::string_view(frame).substr(0, frame.size() - 1));
    ASSERT_TRUE(reply) << frame.substr(0, 200);
    auto outcome = reply_outcome(reply->as_object());
    if (!outcome) {
      // reply_outcome() puts "Kernel: " before the code. Those eight characters have to go,
      // because native_reply_frame() takes the bare code.
      EXPECT_EQ(frame, native_reply_frame(native_id, std::unexpected(outcome.error().substr(8))));
      ends.push_back(outcome.error());
      continue;
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both frames on failure, and each
    // can hold megabytes of base64.
    EXPECT_TRUE(frame == native_reply_frame(native_id, *outcome)) << frame.substr(0, 200);
    if (outcome->at("done") == true) {
      ends.push_back(to_sorted_json(*outcome));
      continue;
    }
    body += decode64(outcome->at("data").as_string());
    // The used frame becomes the buffer of the next read. It may be moved away only now, after the
    // comparison above; the outcome was parsed into data of its own.
    lent = std::move(frame);
  }
  EXPECT_EQ(body, std::string(5 * 1024 * 1024, 'b'));
  EXPECT_EQ(ends, (std::vector<std::string>{R"({"done":true})", "Kernel: native_stream_missing"}));
}

}  // namespace
}  // namespace zendrik::agent_kernel
