// The request reader over a memory source. Every case is read whole, byte by
// byte and in random pieces; the results must all equal the expected one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "loopback_http/request.h"

namespace zendrik::loopback_http {
namespace {

// One line per field, so a failure shows the difference at a glance.
std::string describe(const std::expected<Request, std::string>& result) {
  if (!result) return "error: " + result.error();
  std::string text = fmt::format("method={}\npath={}\nversion={}\n", result->method, result->path,
                                 result->version);
  // The brackets make stray white space at the ends of a name or value visible in a failure.
  for (const auto& [name, value] : result->headers) text += fmt::format("[{}]=[{}]\n", name, value);
  // The size is printed as well, because a body may hold bytes such as NUL that do not show in the
  // output.
  text += fmt::format("body({})={}", result->body.size(), result->body);
  return text;
}

// Builds the expected text through describe itself, so both sides share one format and a
// difference can come only from the field values.
std::string ok(std::string method, std::string path, std::string version, Headers headers,
               std::string body) {
  return describe(Request{std::move(method), std::move(path), std::move(version),
                          std::move(headers), std::move(body)});
}

// The prefix must match the one in describe, or no error case would compare equal.
std::string error(std::string text) {
  return "error: " + text;
}

// The three ways of feeding a request; all must agree.
std::vector<std::pair<std::string, std::string>> read_all_ways(const std::string& input,
                                                               const Limits& limits) {
  std::vector<std::pair<std::string, std::string>> results;
  MemorySource whole(input);
  results.emplace_back("whole", describe(read_request(whole, limits)));
  // A piece size of 1 puts a read boundary between all neighbouring bytes, including the two of a
  // CRLF and those of a multi-byte character.
  MemorySource bytes(input, [] { return std::size_t{1}; });
  results.emplace_back("byte by byte", describe(read_request(bytes, limits)));
  // Fixed seeds, named in the label, let a failing split be repeated. Sizes from 1 to 23 make the
  // cuts fall at uneven places, unlike the two ways above.
  for (unsigned seed : {1u, 7u, 42u}) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> size(1, 23);
    MemorySource pieces(input, [&] { return size(random); });
    results.emplace_back(fmt::format("random pieces (seed {})", seed),
                         describe(read_request(pieces, limits)));
  }
  return results;
}

struct Case {
  std::string name;
  std::string input;
  std::string expected;
  // Rows that leave this out run with the default limits.
  Limits limits = {};
};

// Holds the request line only; rows that build on it add their own headers and the blank line.
const std::string kGet = "GET / HTTP/1.1\r\n";

// Each row pairs raw input with its exact outcome. In the header rows a line ends at LF, and CRs
// before it are trimmed, so a lone LF closes the block just as CRLF does. Lines without a colon
// are skipped. The name ends at the first colon, so "Name:    a: b:c" gives the value "a: b:c".
// Repeated names are kept in order with their case as sent.
std::vector<Case> cases() {
  // That leaves 65,529 filler bytes, which bring the block to exactly 65,536. The request line is
  // not part of this count, but the closing blank line is.
  const std::string header_filler(65536 - 2 - 2 - 3, 'x');  // "X: " + filler + CRLF, then CRLF
  // 26 is 1a in hexadecimal, the chunk size used in the rows below.
  const std::string twenty_six(26, 'z');
  // The body rows fix how framing is chosen. If the first Transfer-Encoding mentions chunked, in
  // whatever case, Content-Length is ignored; otherwise the first Content-Length decides. A
  // Content-Length that is no number or exceeds 64 bits means no body, whereas the same fault in a
  // chunk size is an error. White space may surround a chunk line but not stand before the
  // semicolon: "  1A " gives 26, "1a ;x" fails. Bytes after the end of the body are not an error.
  std::vector<Case> table = {
      {"request line, query kept, one header", "GET /v1/models?x=1 HTTP/1.1\r\nHost: a\r\n\r\n",
       ok("GET", "/v1/models?x=1", "HTTP/1.1", {{"Host", "a"}}, "")},
      {"only a line end", "\r\n", error("empty request")},
      {"nothing at all", "", error("empty request")},
      {"one word", "GET\r\n\r\n", error("no path")},
      {"method kept as sent, extra words ignored, Unicode white space splits",
       "gEt\xC2\xA0/p\tHTTP/1.0  more words\r\n\r\n", ok("gEt", "/p", "HTTP/1.0", {}, "")},
      {"request line without a line end at the end of the stream", "GET /x HTTP/1.1",
       error("headers too large or cut off")},
      {"invalid UTF-8 in the request line", "GET /\xFF HTTP/1.1\r\n\r\n",
       error("stream did not contain valid UTF-8")},
      {"invalid UTF-8 in a header line", kGet + "A: \xC0\xAF\r\n\r\n",
       error("stream did not contain valid UTF-8")},
      {"header block of exactly 65,536 bytes", kGet + "X: " + header_filler + "\r\n\r\n",
       ok("GET", "/", "HTTP/1.1", {{"X", header_filler}}, "")},
      {"header block one byte over", kGet + "X: " + header_filler + "y\r\n\r\n",
       error("headers too large or cut off")},
      {"closed after some header lines", kGet + "Host: a\r\n",
       error("headers too large or cut off")},
      {"trimming, colons in values, lines without colon, doubled CR",
       kGet + "Name:    a: b:c   \r\nno colon here\r\n  Lead : v\r\nCr: x\r\r\nEmpty:\r\n\r\n",
       ok("GET", "/", "HTTP/1.1", {{"Name", "a: b:c"}, {"Lead", "v"}, {"Cr", "x"}, {"Empty", ""}},
          "")},
      {"repeated names kept in order, case as sent", kGet + "a: 1\r\nA: 2\r\n\n",
       ok("GET", "/", "HTTP/1.1", {{"a", "1"}, {"A", "2"}}, "")},
      {"a lone LF ends the header block", "GET / HTTP/1.1\nHost: a\n\nrest",
       ok("GET", "/", "HTTP/1.1", {{"Host", "a"}}, "")},
      {"gzip then Chunked in mixed case; Content-Length ignored",
       kGet + "Transfer-Encoding: gzip, ChUnKeD\r\nContent-Length: 3\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
       ok("GET", "/", "HTTP/1.1", {{"Transfer-Encoding", "gzip, ChUnKeD"}, {"Content-Length", "3"}},
          "hi")},
      {"the first Transfer-Encoding decides",
       kGet + "Transfer-Encoding: gzip\r\ntransfer-encoding: chunked\r\nContent-Length: "
              "3\r\n\r\nabcdef",
       ok("GET", "/", "HTTP/1.1",
          {{"Transfer-Encoding", "gzip"},
           {"transfer-encoding", "chunked"},
           {"Content-Length", "3"}},
          "abc")},
      {"chunk size with an extension",
       kGet + "Transfer-Encoding: chunked\r\n\r\n1a;name=value\r\n" + twenty_six + "\r\n0\r\n\r\n",
       ok("GET", "/", "HTTP/1.1", {{"Transfer-Encoding", "chunked"}}, twenty_six)},
      {"upper-case chunk size, white space around it, any two bytes as chunk end",
       kGet + "Transfer-Encoding: chunked\r\n\r\n  1A \r\n" + twenty_six + "XY0\r\n\r\n",
       ok("GET", "/", "HTTP/1.1", {{"Transfer-Encoding", "chunked"}}, twenty_six)},
      {"space before the extension", kGet + "Transfer-Encoding: chunked\r\n\r\n1a ;x\r\n",
       error("invalid digit found in string")},
      {"chunk size with a plus", kGet + "Transfer-Encoding: chunked\r\n\r\n+3\r\nabc\r\n0\r\n\r\n",
       ok("GET", "/", "HTTP/1.1", {{"Transfer-Encoding", "chunked"}}, "abc")},
      {"lone plus", kGet + "Transfer-Encoding: chunked\r\n\r\n+\r\n",
       error("invalid digit found in string")},
      {"lone minus", kGet + "Transfer-Encoding: chunked\r\n\r\n-\r\n",
       error("invalid digit found in string")},
      {"negative size", kGet + "Transfer-Encoding: chunked\r\n\r\n-1\r\n",
       error("invalid digit found in string")},
      {"chunk size above 64 bits", kGet + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       error("number too large to fit in target type")},
      {"overflow comes before a later bad digit",
       kGet + "Transfer-Encoding: chunked\r\n\r\n10000000000000000g\r\n",
       error("number too large to fit in target type")},
      {"empty chunk size", kGet + "Transfer-Encoding: chunked\r\n\r\n\r\n",
       error("cannot parse integer from empty string")},
      {"stream ends where a chunk size is due",
       kGet + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
       error("cannot parse integer from empty string")},
      {"trailers dropped",
       kGet + "Transfer-Encoding: chunked\r\n\r\n1\r\nq\r\n0\r\nT: 1\r\nU: 2\r\n\r\nextra",
       ok("GET", "/", "HTTP/1.1", {{"Transfer-Encoding", "chunked"}}, "q")},
      {"a trailer line under 3 bytes ends the body",
       kGet + "Transfer-Encoding: chunked\r\n\r\n0\r\nab\r\nc\n",
       ok("GET", "/", "HTTP/1.1", {{"Transfer-Encoding", "chunked"}}, "")},
      {"last chunk then the end of the stream", kGet + "Transfer-Encoding: chunked\r\n\r\n0\r\n",
       ok("GET", "/", "HTTP/1.1", {{"Transfer-Encoding", "chunked"}}, "")},
      {"invalid UTF-8 in a trailer",
       kGet + "Transfer-Encoding: chunked\r\n\r\n0\r\nT: \xFF\r\n\r\n",
       error("stream did not contain valid UTF-8")},
      {"stream ends inside a chunk", kGet + "Transfer-Encoding: chunked\r\n\r\n5\r\nab",
       error("failed to fill whole buffer")},
      {"stream ends inside a chunk's line end",
       kGet + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r", error("failed to fill whole buffer")},
      {"Content-Length abc", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\nbody",
       ok("POST", "/", "HTTP/1.1", {{"Content-Length", "abc"}}, "")},
      {"Content-Length with a plus", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello!",
       ok("POST", "/", "HTTP/1.1", {{"Content-Length", "+5"}}, "hello")},
      {"the first Content-Length decides",
       "POST / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 4\r\n\r\nabcd",
       ok("POST", "/", "HTTP/1.1", {{"Content-Length", "2"}, {"content-length", "4"}}, "ab")},
      {"Content-Length above 64 bits is ignored",
       "POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\nx",
       ok("POST", "/", "HTTP/1.1", {{"Content-Length", "18446744073709551616"}}, "")},
      {"stream ends inside the body", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nshort",
       error("failed to fill whole buffer")},
      {"POST without framing has no body", "POST / HTTP/1.1\r\n\r\nignored",
       ok("POST", "/", "HTTP/1.1", {}, "")},
      {"binary body", "PUT / HTTP/1.1\r\nContent-Length: 4\r\n\r\n" + std::string("\0\xFF\r\n", 4),
       ok("PUT", "/", "HTTP/1.1", {{"Content-Length", "4"}}, std::string("\0\xFF\r\n", 4))},
  };

  // Limits of our own.
  const std::string long_target(65536 - 4 - 2, 'p');  // "GET " + target + CRLF
  // "GET " (4), the target (65,530) and CRLF (2) add up to 65,536, so the limit includes the line
  // end. With no third word on the line the version is empty.
  table.push_back({"request line of exactly 65,536 bytes", "GET " + long_target + "\r\n\r\n",
                   ok("GET", long_target, "", {}, "")});
  // One more byte makes 65,537, which is refused although the line is properly ended.
  table.push_back({"request line one byte over", "GET " + long_target + "p\r\n\r\n",
                   error("request line too long")});
  // 70,004 bytes without an LF must give the length error. A short line that is cut off, like "GET
  // /x HTTP/1.1" above, gives the cut-off error instead, so the two cases stay apart.
  table.push_back({"request line over the limit without a line end",
                   "GET " + std::string(70000, 'p'), error("request line too long")});
  // Lowers only the body cap; the other limits keep their defaults.
  const Limits small{.max_body = 10};
  // The cap is inclusive: 10 bytes pass with a cap of 10, and the next row is refused at 11.
  table.push_back({"body at the cap", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789",
                   ok("POST", "/", "HTTP/1.1", {{"Content-Length", "10"}}, "0123456789"), small});
  // No body bytes follow, so trying to read them would end in "failed to fill whole buffer".
  // Getting this error instead shows that the declared length is checked first.
  table.push_back({"Content-Length over the cap", "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n",
                   error("body too large"), small});
  // The cap applies to the sum of the chunks, not to each one: 6 + 4 = 10 still fits.
  table.push_back({"chunks up to the cap",
                   kGet + "Transfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n4\r\n6789\r\n0\r\n\r\n",
                   ok("GET", "/", "HTTP/1.1", {{"Transfer-Encoding", "chunked"}}, "0123456789"),
                   small});
  // 6 + 5 = 11 goes over although each chunk alone is under the cap. The input stops right after
  // the second size line, so a reader that fetched the chunk before checking would report a short
  // read.
  table.push_back({"chunks over the cap, refused before the chunk's bytes",
                   kGet + "Transfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n",
                   error("body too large"), small});
  // With the default cap: a huge declared length is refused at once rather
  // than read (the source has no such bytes, so a read would end short).
  table.push_back({"huge Content-Length",
                   "POST / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n",
                   error("body too large")});
  // Sixteen F digits are the largest 64-bit value, so the size parses, unlike the 17-digit one
  // above, and it is the cap that has to refuse it.
  table.push_back({"huge chunk size",
                   kGet + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n",
                   error("body too large")});
  // The size itself is a harmless 1. The extension makes the line too long, so the limit covers
  // the part after the semicolon too, although that part is otherwise ignored.
  table.push_back({"chunk line over 65,536 bytes",
                   kGet + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(70000, 'e') + "\r\n",
                   error("chunk line too long")});
  return table;
}

TEST(ReadRequest, EveryCaseGivesTheSameResultHoweverTheBytesArrive) {
  for (const Case& c : cases()) {
    // A case that fails in only one of the ways points to something lost between two reads, not to
    // a wrong parsing rule.
    for (const auto& [way, result] : read_all_ways(c.input, c.limits)) {
      EXPECT_EQ(result, c.expected) << c.name << " (" << way << ")";
    }
  }
}

// A source that fails after handing out its bytes.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::string bytes) : bytes_(std::move(bytes)) {}
  // Hands out as much as fits and keeps the rest for the next call. Once empty it gives an error
  // rather than a count of 0, so the reader meets a failure where a MemorySource would simply end.
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    if (bytes_.empty()) return std::unexpected("Connection reset by peer");
    const std::size_t n = std::min(buffer.size(), bytes_.size());
    bytes_.copy(buffer.data(), n);
    bytes_.erase(0, n);
    return n;
  }

 private:
  std::string bytes_;
};

TEST(ReadRequest, ReadErrorsGiveTheirOwnText) {
  // The inputs break off at four stages: before the request line, before the headers, after 2 of 5
  // body bytes and after 2 of 3 chunk bytes. At an ordinary end of stream these places give the
  // reader's own texts, such as "empty request" or "failed to fill whole buffer"; here the text of
  // the source must come through unchanged.
  for (const std::string& input : {std::string(), kGet, kGet + "Content-Length: 5\r\n\r\nab",
                                   kGet + "Transfer-Encoding: chunked\r\n\r\n3\r\nab"}) {
    FailingSource source(input);
    EXPECT_EQ(describe(read_request(source)), error("Connection reset by peer")) << input;
  }
}

TEST(ReadRequest, ReadsPiecesOfAtMost8192Bytes) {
  class Recording final : public ByteSource {
   public:
    // Records the size of the buffer the reader offers, not the number of bytes it gets back.
    std::size_t largest = 0;
    // The body is larger than one piece, so a reader that asked for all of it at once would record
    // 20,000. This member has to stay above inner, which is built from it: members are initialised
    // in the order of their declaration.
    std::string bytes = kGet + "Content-Length: 20000\r\n\r\n" + std::string(20000, 'b');
    MemorySource inner{bytes};
    std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
      largest = std::max(largest, buffer.size());
      return inner.read(buffer);
    }
  } source;
  ASSERT_TRUE(read_request(source).has_value());
  // Equality checks two things: no buffer is larger than the piece size, and at least one full
  // piece is asked for.
  EXPECT_EQ(source.largest, kReadPieceBytes);
}

}  // namespace
}  // namespace zendrik::loopback_http
