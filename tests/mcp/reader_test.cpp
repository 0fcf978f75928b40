// The stdio reader over fixed byte streams: both framings on any message,
// the header and line limits, and what ends the stream.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/json.h"
#include "mcp/stdio.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace zendrik::mcp {
namespace {

// The messages the reader finds in `bytes`, as sorted JSON, then "end".
std::string read_all_messages(const std::string& bytes) {
  // A regular file gives end of file after its last byte, so the loop below finishes without a
  // writer having to close anything.
  test::TempDir dir;
  const auto file = dir.write("stream", bytes);
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  MessageReader reader(fd.get());
  std::string out;
  while (auto message = reader.next()) out += to_sorted_json(*message) + " ";
  // The closing "end" makes an empty result visible: a stream with no readable message gives just
  // "end".
  return out + "end";
}

TEST(McpStdioReader, ReadsEitherFramingAndEndsOnWhatItCannotFrame) {
  const std::string body = R"({"id":1})";
  // One byte over the limit and all blank. Shorter blank lines are skipped, so ending here can
  // only come from the length.
  const std::string line_limit(kMaxMessageBytes + 1, ' ');
  struct Case {
    const char* what;
    std::string bytes;
    std::string messages;
  };
  // The body {"id":1} is 8 bytes, hence the lengths of 8; 8388609 is 8 MiB plus one. Many failing
  // cases put a valid body after the fault, so a bare "end" shows that the reader stops there and
  // does not look for the next message.
  const Case cases[] = {
      {"one JSON per line", body + "\n" + body + "\n", R"({"id":1} {"id":1} end)"},
      {"last line without LF", body, R"({"id":1} end)"},
      {"noise and blank lines are skipped", "log line\n\n  \r\n" + body + "\n", R"({"id":1} end)"},
      {"a frame between lines", body + "\nContent-Length: 8\r\n\r\n" + body + "\n" + body + "\n",
       R"({"id":1} {"id":1} {"id":1} end)"},
      {"header in any case, with '+'", "content-LENGTH: +8\r\n\r\n" + body, R"({"id":1} end)"},
      {"other headers are ignored",
       "Content-Length: 8\r\nContent-Type: application/json\r\n\r\n" + body, R"({"id":1} end)"},
      {"negative length", "Content-Length: -1\r\n\r\n" + body, "end"},
      {"no length", "Content-Length:\r\n\r\n" + body, "end"},
      {"length over 8 MiB", "Content-Length: 8388609\r\n\r\n" + body, "end"},
      {"header line over 8 KiB",
       "Content-Length: 8\r\nX: " + std::string(kMaxHeaderLineBytes, 'x') + "\r\n\r\n" + body,
       "end"},
      {"body cut short", "Content-Length: 80\r\n\r\n" + body, "end"},
      {"body that is no JSON", "Content-Length: 3\r\n\r\n{x}" + body + "\n", "end"},
      {"invalid UTF-8", "\xff\n" + body + "\n", "end"},
      {"a line over 8 MiB", line_limit + "\n" + body + "\n", "end"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all_messages(c.bytes), c.messages) << c.what;
}

TEST(McpStdioStderr, KeepsTheLastLinesWithinItsBound) {
  StderrTail tail;
  // Each line's CRLF is dropped, and last_lines() joins with LF and adds none at the end.
  for (int i = 0; i < 10; ++i) tail.add_line("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(tail.last_lines(3), "line 7\nline 8\nline 9");
  // Asking for more lines than exist returns them all, from the oldest.
  EXPECT_EQ(tail.last_lines(20).substr(0, 7), "line 0\n");

  StderrTail cyrillic;
  std::string long_line;
  // Two bytes per letter, so a cut at an odd offset would split one.
  for (int i = 0; i < 2500; ++i) long_line += "ж";  // 5,000 bytes
  cyrillic.add_line(long_line);
  const std::string text = cyrillic.text();
  EXPECT_LE(text.size(), kStderrKeepBytes);
  // A split letter would leave a lone continuation byte in front, and these first two bytes would
  // not match.
  EXPECT_EQ(text.substr(0, 2), "ж") << "cut at a character boundary";
}

}  // namespace
}  // namespace zendrik::mcp
