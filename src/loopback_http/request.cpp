/*
 * Parses one request from a ByteSource in a fixed order: request line, headers, body. One Reader
 * serves all three stages, because bytes it has buffered past the end of one stage belong to the
 * next. A failure travels up as error text and ends the parse. The overload for a socket wraps a
 * duplicated descriptor in a source and runs the same parse.
 */
#include "loopback_http/request.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/text.h"

namespace zendrik::loopback_http {
namespace {

using Failure = std::unexpected<std::string>;

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kHeadersTooLarge = "headers too large or cut off";
constexpr std::string_view kShortRead = "failed to fill whole buffer";

// Buffered reading of lines and fixed lengths over a ByteSource.
class Reader {
 public:
  explicit Reader(ByteSource& source) : source_(source) {}

  // Appends the bytes up to and including the next line feed, or up to the
  // end of the stream, to `line`. Answers false as soon as the line is known
  // to be longer than `max` bytes; the rest of it stays unread.
  [[nodiscard]] std::expected<bool, std::string> read_line(std::string& line, std::size_t max) {
    // A line may span several fills: each pass takes either the rest of the line or everything
    // left in the buffer.
    for (;;) {
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return Failure(std::move(filled.error()));
        // The end of the stream is a success with whatever was gathered, possibly nothing, so
        // callers must recognise an empty `line` themselves.
        if (*filled == 0) return true;
      }
      const char* start = buffer_.data() + pos_;
      const std::size_t available = len_ - pos_;
      const auto* lf = static_cast<const char*>(std::memchr(start, '\n', available));
      const std::size_t take = lf ? static_cast<std::size_t>(lf - start) + 1 : available;
      // Tested before the append, so `line` never grows past `max`. Bytes already in `line` count
      // too, which is why read_text_line clears it first.
      if (line.size() + take > max) return false;
      line.append(start, take);
      pos_ += take;
      if (lf) return true;
    }
  }

  // Reads exactly n bytes, appending them to *out when out is given.
  [[nodiscard]] std::expected<void, std::string> read_exact(std::uint64_t n, std::string* out) {
    while (n > 0) {
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return Failure(std::move(filled.error()));
        if (*filled == 0) return Failure(std::string(kShortRead));
      }
      // Never takes more than n, so what follows a chunk stays buffered for the next size line.
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - pos_));
      if (out) out->append(buffer_.data() + pos_, take);
      pos_ += take;
      n -= take;
    }
    return {};
  }

 private:
  [[nodiscard]] std::expected<std::size_t, std::string> fill() {
    auto n = source_.read(std::span<char>(buffer_));
    if (!n) return n;
    // Both readers call fill only when pos_ equals len_, so overwriting the buffer loses no unread
    // byte.
    pos_ = 0;
    // The clamp keeps pos_ and len_ inside the buffer whatever count the source reports.
    len_ = std::min(*n, buffer_.size());
    return len_;
  }

  ByteSource& source_;
  // Not initialised; only the bytes from pos_ up to len_ hold data.
  std::array<char, kReadPieceBytes> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Splits well-formed UTF-8 on runs of Unicode white space; at most `count`
// words are returned.
std::vector<std::string_view> first_words(std::string_view text, std::size_t count) {
  // The views point into `text`, which must stay alive and unchanged while they are used.
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size() && words.size() < count) {
    const platform::Utf8Decoded c = platform::decode_utf8_at(text, i);
    const bool blank = platform::is_unicode_white_space(c.code_point);
    if (blank && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!blank && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += c.length;
  }
  // A word that runs to the end of the text has no white space after it to close it in the loop.
  if (word_start != std::string_view::npos && words.size() < count) {
    words.push_back(text.substr(word_start));
  }
  return words;
}

const std::string* first_header(const Headers& headers, std::string_view name) {
  // With repeated headers the first one wins. The pointer refers into `headers` and holds until
  // that vector changes.
  for (const auto& [key, value] : headers) {
    if (platform::equals_ignoring_ascii_case(key, name)) return &value;
  }
  return nullptr;
}

enum class NumberError { empty, invalid_digit, too_large };

int digit_value(char c, unsigned radix) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
  // Letters beyond the radix are refused here: in radix 16, 'f' gives 15, while 'g' gives 16 and
  // so -1.
  return d < static_cast<int>(radix) ? d : -1;
}

// An unsigned 64-bit number: an optional "+", then digits of the radix only.
// Digits are taken left to right and the first fault decides.
[[nodiscard]] std::expected<std::uint64_t, NumberError> parse_u64(std::string_view text,
                                                                  unsigned radix) {
  if (text.empty()) return std::unexpected(NumberError::empty);
  // A lone sign counts as an invalid digit, not as an empty number. A "-" before digits fails in
  // the loop below, as it is no digit.
  if (text.size() == 1 && (text[0] == '+' || text[0] == '-')) {
    return std::unexpected(NumberError::invalid_digit);
  }
  if (text[0] == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : text) {
    const int d = digit_value(c, radix);
    if (d < 0) return std::unexpected(NumberError::invalid_digit);
    // Each step is checked, so a value never wraps: in radix 16, a "1" followed by sixteen zeros
    // overflows at its last multiplication and gives too_large.
    if (__builtin_mul_overflow(value, std::uint64_t{radix}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(d), &value)) {
      return std::unexpected(NumberError::too_large);
    }
  }
  return value;
}

std::string number_error_text(NumberError error) {
  switch (error) {
    case NumberError::empty: return "cannot parse integer from empty string";
    case NumberError::invalid_digit: return "invalid digit found in string";
    case NumberError::too_large: return "number too large to fit in target type";
  }
  return {};
}

// Reads one line of at most `max` bytes and checks that it is UTF-8.
[[nodiscard]] std::expected<void, std::string> read_text_line(Reader& in, std::string& line,
                                                              std::size_t max,
                                                              std::string_view too_long) {
  line.clear();
  auto complete = in.read_line(line, max);
  if (!complete) return Failure(std::move(complete.error()));
  if (!*complete) return Failure(std::string(too_long));
  if (!platform::is_valid_utf8(line)) return Failure(std::string(kNotUtf8));
  return {};
}

[[nodiscard]] std::expected<void, std::string> read_headers(Reader& in, Headers& headers) {
  std::string line;
  std::size_t total = 0;
  for (;;) {
    // The allowance shrinks with each line: after 100 bytes of headers the next line may have
    // 65,436. No line can exceed what is left, so the subtraction cannot wrap.
    auto read = read_text_line(in, line, kMaxHeaderBlockBytes - total, kHeadersTooLarge);
    if (!read) return read;
    // A blank line still carries its line end, so a truly empty string means that the stream ended
    // before the headers did.
    if (line.empty()) return Failure(std::string(kHeadersTooLarge));
    total += line.size();
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) {
      content.remove_suffix(1);
    }
    if (content.empty()) return {};
    const std::size_t colon = content.find(':');
    // A line without a colon is dropped without an error, though its bytes have already counted
    // towards the total.
    if (colon == std::string_view::npos) continue;
    // Only the first colon splits, so "Host: localhost:80" keeps "localhost:80" as its value.
    headers.emplace_back(platform::trim(content.substr(0, colon)),
                         platform::trim(content.substr(colon + 1)));
  }
}

[[nodiscard]] std::expected<void, std::string> read_chunked_body(Reader& in, const Limits& limits,
                                                                 std::string& body) {
  constexpr std::string_view kChunkLineTooLong = "chunk line too long";
  std::string line;
  for (;;) {
    auto read = read_text_line(in, line, kMaxChunkLineBytes, kChunkLineTooLong);
    if (!read) return read;
    std::string_view size_text = platform::trim(line);
    // Drops a chunk extension: "1a;x=y" leaves "1a", which is 26 bytes. At the end of the stream
    // the text is empty and parse_u64 refuses it.
    size_text = size_text.substr(0, size_text.find(';'));
    const auto size = parse_u64(size_text, 16);
    if (!size) return Failure(number_error_text(size.error()));
    if (*size == 0) break;
    // Compares with the room left instead of adding, so a huge declared size cannot overflow. With
    // a limit of 100 and 60 bytes held, 40 passes and 41 is refused. The body never exceeds the
    // limit, so the subtraction cannot wrap.
    if (*size > limits.max_body - body.size()) return Failure("body too large");
    if (auto data = in.read_exact(*size, &body); !data) return data;
    // The chunk size does not count the line end after the data; left unread, it would be taken
    // for the next size line.
    if (auto line_end = in.read_exact(2, nullptr); !line_end) return line_end;
  }
  // Trailer lines are read and dropped up to a line of fewer than 3 bytes
  // (an empty line, however it ends) or the end of the stream.
  for (;;) {
    auto read = read_text_line(in, line, kMaxChunkLineBytes, kChunkLineTooLong);
    if (!read) return read;
    if (line.size() < 3) return {};
  }
}

[[nodiscard]] std::expected<void, std::string> read_body(Reader& in, const Limits& limits,
                                                         Request& request) {
  const std::string* transfer_encoding = first_header(request.headers, "transfer-encoding");
  if (transfer_encoding) {
    // Chunked framing takes precedence over Content-Length. Any other transfer encoding falls
    // through to the length check below.
    if (platform::ascii_lower(*transfer_encoding).find("chunked") != std::string::npos) {
      return read_chunked_body(in, limits, request.body);
    }
  }
  const std::string* content_length = first_header(request.headers, "content-length");
  // With neither framing header the body is empty; the reader does not read on until the
  // connection closes.
  if (!content_length) return {};
  const auto length = parse_u64(*content_length, 10);
  if (!length) return {};  // a length that does not read as a number is ignored
  if (*length > limits.max_body) return Failure("body too large");
  return in.read_exact(*length, &request.body);
}

}  // namespace

[[nodiscard]] std::expected<Request, std::string> read_request(ByteSource& source,
                                                               const Limits& limits) {
  Reader in(source);
  Request request;
  std::string line;
  if (auto read = read_text_line(in, line, kMaxRequestLineBytes, "request line too long"); !read) {
    return Failure(std::move(read.error()));
  }
  // The words are views into `line`, so they are copied into the request while `line` is
  // unchanged; read_headers uses a line of its own.
  const auto words = first_words(line, 3);
  // Reached both when the stream ends at once and when the first line holds only white space.
  if (words.empty()) return Failure("empty request");
  if (words.size() < 2) return Failure("no path");
  request.method = words[0];
  request.path = words[1];
  if (words.size() > 2) request.version = words[2];

  if (auto headers = read_headers(in, request.headers); !headers) {
    return Failure(std::move(headers.error()));
  }
  if (auto body = read_body(in, limits, request); !body) return Failure(std::move(body.error()));
  return request;
}

[[nodiscard]] std::expected<Request, std::string> read_request(int connection,
                                                               const Limits& limits) {
  const int duplicate = ::fcntl(connection, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return Failure(std::system_category().message(errno));
  // The source takes ownership of the duplicate, so its cleanup leaves the caller's descriptor
  // open.
  SocketSource source(platform::UniqueFd(duplicate), limits.idle);
  return read_request(source, limits);
}

}  // namespace zendrik::loopback_http
