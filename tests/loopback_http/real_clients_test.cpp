// Real HTTP clients (curl, Node's fetch, python3's http.client) send requests
// to the loopback server, which reads them with loopback_http::read_request
// and answers with loopback_http::respond: the request must arrive exactly as
// sent, and the client must accept the answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "loopback_http/run_tool.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zendrik::test {
namespace {

using ::testing::Contains;
using ::testing::Pair;

// Answers with the body's length, so the client's output shows that it
// accepted the answer.
Handler echo_length() {
  return [](const RecordedRequest& request, Exchange& exchange) {
    exchange.respond(200, {{"Content-Type", "text/plain"}},
                     "received " + std::to_string(request.body.size()));
  };
}

// The fixed seed gives the same bytes on every run. The cast keeps the low eight bits of each
// number, so NULs, line ends and bytes above 0x7F can turn up anywhere in the result.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(RealClients, CurlPostWithABinaryBody) {
  LoopbackServer server(echo_length());
  TempDir dir;
  // The explicit length is needed because the NUL at index 6 would otherwise end the string. 14
  // takes the 13 characters and the literal's own terminating NUL, so the body is 14 + 3000 = 3014
  // bytes and curl should print "received 3014".
  const std::string body = std::string("line\r\n\0\xFF\xFE end", 14) + random_bytes(3000, 1);
  const auto file = dir.write("body.bin", body);
  // --data-binary sends the file byte for byte, where plain --data would drop the line ends.
  // --noproxy "*" keeps proxy settings in the environment from diverting the loopback request.
  const ToolRun run =
      run_tool({"curl", "-sS", "--noproxy", "*", "--data-binary", "@" + file.string(), "-H",
                "X-Custom:   a: b  ", "-H", "Content-Type: application/octet-stream",
                server.url("/upload?x=1&y=%20")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "received " + std::to_string(body.size()));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/upload?x=1&y=%20");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.peer_address, "127.0.0.1");
  EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  // The header line is split at its first colon only, so the second one stays in the value, and
  // the blanks around the value are trimmed. The lookup ignores case: curl was given "X-Custom".
  EXPECT_EQ(r.header("x-custom"), "a: b");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(r.header("content-type"), "application/octet-stream");
  EXPECT_EQ(r.body, body);
}

TEST(RealClients, CurlChunkedUploadFromStandardInput) {
  LoopbackServer server(echo_length());
  const std::string body = random_bytes(300'000, 2);
  // With "-T -" curl cannot know the length beforehand, so it sends a chunked PUT. The empty
  // "Expect:" removes that header, so curl does not hold the body back for an interim 100 answer.
  // At 300,000 bytes the body reaches curl in many pipe reads.
  const ToolRun run = run_tool(
      {"curl", "-sS", "--noproxy", "*", "-T", "-", "-H", "Expect:", server.url("/put")}, body);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "received 300000");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(requests[0].body, body);
}

TEST(RealClients, NodeFetchWithAStreamedBody) {
  LoopbackServer server(echo_length());
  // The pause before each piece makes the body arrive over time rather than in one read. Node's
  // fetch demands duplex 'half' for a stream body, and with "node -e" the first extra argument is
  // process.argv[1].
  const std::string script = R"js(
    const url = process.argv[1];
    const pieces = ['first ', 'second ', 'ünïcode ', 'x'.repeat(70000)];
    const body = new ReadableStream({
      async pull(controller) {
        const next = pieces.shift();
        if (next === undefined) return controller.close();
        await new Promise((resolve) => setTimeout(resolve, 5));
        controller.enqueue(new TextEncoder().encode(next));
      },
    });
    (async () => {
      const answer = await fetch(url, {method: 'POST', body, duplex: 'half',
                                       headers: {'X-From': 'node'}});
      process.stdout.write(`${answer.status} ${await answer.text()}`);
    })().catch((e) => { console.error(e); process.exit(1); });
  )js";
  const ToolRun run = run_tool({"node", "-e", script, server.url("/stream")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Sizes count UTF-8 bytes, not letters: 6 for "first ", 7 for "second ", 10 for "ünïcode " (ü
  // and ï take two each) and 70000 for the x's, so the answer is "received 70023".
  const std::string expected_body = "first second ünïcode " + std::string(70000, 'x');
  EXPECT_EQ(run.out, "200 received " + std::to_string(expected_body.size()));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("transfer-encoding"), "chunked");
  EXPECT_EQ(requests[0].header("x-from"), "node");
  EXPECT_EQ(requests[0].body, expected_body);
}

TEST(RealClients, PythonHttpClientExactHeadersAndChunkedBody) {
  LoopbackServer server(echo_length());
  // skip_accept_encoding drops a header the library would add by itself, which lets the first
  // request's header list be compared whole. The empty piece in the second body must not go out as
  // a zero-size chunk, since that would end the body after "ab". Each request opens its own
  // connection because the server closes after answering.
  const std::string script = R"py(
import http.client, sys
port = int(sys.argv[1])
c = http.client.HTTPConnection('127.0.0.1', port)
c.putrequest('PATCH', '/items/7?q=a%20b', skip_accept_encoding=True)
c.putheader('X-Multi', 'one')
c.putheader('x-multi', 'two')
c.putheader('Content-Length', '5')
c.endheaders(b'hello')
r = c.getresponse()
print(r.status, r.read().decode())
c = http.client.HTTPConnection('127.0.0.1', port)
c.request('POST', '/chunks', body=iter([b'ab', b'', b'cd' * 5000]), encode_chunked=True,
          headers={'Transfer-Encoding': 'chunked'})
r = c.getresponse()
print(r.status, r.read().decode())
)py";
  const ToolRun run = run_tool({"python3", "-c", script, std::to_string(server.port())});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "200 received 5\n200 received 10002\n");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, "/items/7?q=a%20b");
  // Comparing the whole list pins the order, the spelling of each name and that the two X-Multi
  // lines are neither merged nor dropped.
  EXPECT_EQ(requests[0].headers, (HeaderList{{"Host", "127.0.0.1:" + std::to_string(server.port())},
                                             {"X-Multi", "one"},
                                             {"x-multi", "two"},
                                             {"Content-Length", "5"}}));
  EXPECT_EQ(requests[0].body, "hello");
  // Here the library adds headers of its own, so only the one that matters is looked for.
  EXPECT_THAT(requests[1].headers, Contains(Pair("Transfer-Encoding", "chunked")));
  std::string pairs;
  for (int i = 0; i < 5000; ++i) pairs += "cd";
  EXPECT_EQ(requests[1].body, "ab" + pairs);
}

}  // namespace
}  // namespace zendrik::test
