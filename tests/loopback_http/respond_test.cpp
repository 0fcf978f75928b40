// The answer writer and the hop-by-hop table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback_http/respond.h"

namespace zendrik::loopback_http {
namespace {

// Records each write; fails those whose index is listed.
class RecordingSink final : public ByteSink {
 public:
  std::vector<std::size_t> failing;
  std::vector<std::string> writes;
  // The bytes are recorded before the result is chosen, so a failed write shows up in writes too
  // and size() - 1 is the index of the current one. With failing = {0} the first write returns
  // false and the second true.
  bool write_all(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return std::find(failing.begin(), failing.end(), writes.size() - 1) == failing.end();
  }
};

TEST(Respond, NoContentIsExactlyTheHeadWithLengthZero) {
  RecordingSink sink;
  respond(sink, 204, "No Content", {}, "");
  // An empty body still costs a second, empty write.
  ASSERT_EQ(sink.writes.size(), 2u);
  EXPECT_EQ(sink.writes[0],
            "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(sink.writes[1], "");
}

TEST(Respond, HeadersInOrderUnchangedAndAnEmptyReasonKeepsItsSpace) {
  RecordingSink sink;
  // The length keeps the NUL inside the body, so Content-Length must be 3 and not 1.
  const std::string body("a\0b", 3);
  // Values go out untrimmed: " two " after the colon and its space gives two spaces in front.
  // Names differing only in case stay separate lines.
  respond(sink, 599, "", {{"X-One", "1"}, {"x-one", " two "}, {"Content-Type", "text/plain"}},
          body);
  ASSERT_EQ(sink.writes.size(), 2u);
  EXPECT_EQ(sink.writes[0],
            "HTTP/1.1 599 \r\nX-One: 1\r\nx-one:  two \r\nContent-Type: text/plain\r\n"
            "Content-Length: 3\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(sink.writes[1], body);
}

TEST(Respond, TheBodyIsWrittenEvenWhenTheHeadFailed) {
  RecordingSink sink;
  sink.failing = {0};
  respond(sink, 200, "OK", {}, "body");
  ASSERT_EQ(sink.writes.size(), 2u);
  EXPECT_EQ(sink.writes[1], "body");
}

TEST(Respond, OneWriteJoinsTheHeadAndTheBody) {
  RecordingSink sink;
  // The head and the 8 bytes of the body must arrive in a single call, so the sink sees one write
  // instead of two.
  respond(sink, 404, "Not Found", {{"Content-Type", "text/html; charset=utf-8"}}, "<p>x</p>",
          {.one_write = true});
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.writes[0],
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 8\r\nConnection: close\r\n\r\n<p>x</p>");
}

TEST(Respond, AStreamedHeadHasNoLength) {
  // Without a Content-Length, the closing of the connection tells the client where the body ends.
  EXPECT_EQ(streamed_answer_head(200, "OK", {{"content-type", "text/event-stream"}, {"X", ""}}),
            "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nX: \r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(streamed_answer_head(502, "", {}), "HTTP/1.1 502 \r\nConnection: close\r\n\r\n");
}

TEST(HopByHop, TheNineNamesInAnyCaseAndNothingElse) {
  // Ten spellings of nine names, as "te" and "TE" are the same one.
  for (const char* name : {"te", "TE", "Host", "upgrade", "Trailer", "CONNECTION", "Keep-Alive",
                           "content-length", "Proxy-Connection", "Transfer-Encoding"}) {
    EXPECT_TRUE(hop_by_hop(name)) << name;
  }
  // Near misses: the whole name has to match, so a plural, a trailing space or a longer name that
  // starts alike does not count.
  for (const char* name : {"trailers", "proxy-authenticate", "Proxy-Authorization", "Content-Type",
                           "", "te ", "hosts"}) {
    EXPECT_FALSE(hop_by_hop(name)) << name;
  }
}

}  // namespace
}  // namespace zendrik::loopback_http
