// Output pacing of terminal sessions over real bash on a real
// pseudo-terminal: a consumer that acknowledges what it took gets every
// byte in order while the reader never runs more than the high-water mark
// (plus one read) ahead of it, and keystrokes still reach the shell while
// the reader waits; a consumer that falls silent, and a closed session, no
// longer hold the reader back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/text.h"
#include "terminal_fixture.h"

namespace zendrik::workbench {
namespace {

constexpr std::string_view kId = "t";

// Lines of Latin and Cyrillic text, `bytes` long at least, each ending in LF.
std::string text_of(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    std::string number = std::to_string(i);
    text += std::string(8 - std::min<std::size_t>(8, number.size()), '0') + number +
            " The quick brown fox jumps over the lazy dog. Съешь же ещё этих мягких "
            "французских булок, да выпей чаю.\n";
  }
  return text;
}

// What the terminal makes of it: every LF goes out as CR LF.
std::string as_printed(const std::string& text) {
  std::string printed;
  printed.reserve(text.size() + text.size() / 64);
  for (const char c : text) {
    if (c == '\n') printed += '\r';
    printed += c;
  }
  return printed;
}

class PacedTerminal : public testing::TerminalFixture {
 protected:
  void SetUp() override {
    TerminalFixture::SetUp();
    auto opened = terminal_open(recorded_.app(), state_, kId, project_.path().string(), 80, 24);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(wait_for([&] { return text_.find("$ ") != std::string::npos; }));
    // The first acknowledgement (of everything so far) starts the pacing.
    ASSERT_TRUE(terminal_ack(*state_, kId, units_));
    acknowledged_ = units_;
  }

  void TearDown() override {
    terminal_close(*state_, kId);
    EXPECT_TRUE(recorded_.wait_until([](const auto& events) {
      return testing::count_events(events, kTerminalExitEvent, kId) == 1;
    }));
  }

  // Waits until `done()` holds over the output received so far (text_ and
  // units_, brought up to date with every new event).
  bool wait_for(const std::function<bool()>& done) {
    return recorded_.wait_until([&](const std::vector<testing::Event>& events) {
      for (; taken_ < events.size(); ++taken_) {
        if (!testing::is_event(events[taken_], kTerminalOutputEvent, kId)) continue;
        const auto& data = events[taken_].payload.as_object().at("data").as_string();
        text_.append(data.data(), data.size());
        units_ += platform::utf16_length(std::string_view(data.data(), data.size()));
      }
      return done();
    });
  }

  // Whether `marker` came in the output, looking only at what is new since
  // the last look.
  bool arrived(std::string_view marker) {
    const std::size_t from = looked_ > marker.size() ? looked_ - marker.size() : 0;
    looked_ = text_.size();
    return text_.find(marker, from) != std::string::npos;
  }

  // Reads until `marker` arrives, as a consumer that acknowledges a quarter
  // of the high-water mark whenever the reader holds: each time, the reader
  // ran until it was over the mark by at most one read. The number of
  // holds.
  int read_until(std::string_view marker) {
    constexpr std::uint64_t kStep = kTerminalUnackedHighWater / 4;
    int holds = 0;
    while (true) {
      bool ended = false;
      const bool came = wait_for([&] {
        ended = arrived(marker);
        return ended || units_ > acknowledged_ + kTerminalUnackedHighWater;
      });
      EXPECT_TRUE(came) << "stuck at " << units_ << " with " << acknowledged_ << " acknowledged";
      EXPECT_LE(units_, acknowledged_ + kTerminalUnackedHighWater + kTerminalBurstBytes);
      if (ended || !came) return holds;
      ++holds;
      EXPECT_TRUE(terminal_ack(*state_, kId, kStep));
      acknowledged_ += kStep;
    }
  }

  void type(std::string_view text) {
    auto written = terminal_write(*state_, kId, text);
    ASSERT_TRUE(written) << written.error();
  }

  // The output between "START" CR LF and CR LF "END" CR LF.
  std::string between_markers() const {
    const std::size_t start = text_.find("START\r\n");
    const std::size_t end = text_.find("\r\nEND\r\n", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    return text_.substr(start + 7, end + 2 - (start + 7));
  }

  // Runs `cat` of the text, between two markers typed in quoted halves (so
  // the echo of the line never holds them).
  void cat(const std::string& text) {
    project_.write("text.txt", text);
    type("printf '%s\\n' \"ST\"\"ART\"; cat text.txt; printf '%s\\n' \"EN\"\"D\"\n");
  }

  std::size_t taken_ = 0;
  std::size_t looked_ = 0;
  std::string text_;
  std::uint64_t units_ = 0;
  std::uint64_t acknowledged_ = 0;
};

TEST_F(PacedTerminal, EveryByteArrivesInOrderAndReadingWaitsForAcknowledgements) {
  const std::string text = text_of(8'000'000);
  cat(text);
  const int holds = read_until("\r\nEND\r\n");
  EXPECT_GE(holds, static_cast<int>(text.size() / kTerminalUnackedHighWater));
  const std::string got = between_markers();
  const std::string want = as_printed(text);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST_F(PacedTerminal, AConsumerThatFallsSilentGetsTheRestUnpaced) {
  // Nothing more is acknowledged: after the silence the reader reads on.
  const std::string text = text_of(3 * kTerminalUnackedHighWater);
  cat(text);
  ASSERT_TRUE(wait_for([&] { return arrived("\r\nEND\r\n"); }));
  EXPECT_TRUE(between_markers() == as_printed(text));
  // A later acknowledgement paces again; the session goes on answering.
  ASSERT_TRUE(terminal_ack(*state_, kId, units_ - acknowledged_));
  type("printf '%s\\n' \"AG\"\"AIN\"\n");
  ASSERT_TRUE(wait_for([&] { return arrived("AGAIN\r\n"); }));
}

TEST_F(PacedTerminal, KeystrokesReachTheShellWhileTheReaderWaits) {
  type("yes\n");
  ASSERT_TRUE(wait_for([&] { return units_ > acknowledged_ + kTerminalUnackedHighWater; }));
  // Ctrl+C ends `yes` although its output waits; what it printed before
  // comes as it is acknowledged, then the shell answers again.
  type("\x03");
  type("printf '%s\\n' \"AF\"\"TER\"\n");
  read_until("AFTER\r\n");
}

TEST_F(PacedTerminal, ClosingReleasesAReaderThatWaits) {
  type("yes\n");
  ASSERT_TRUE(wait_for([&] { return units_ > acknowledged_ + kTerminalUnackedHighWater; }));
  EXPECT_TRUE(terminal_close(*state_, kId));
  EXPECT_TRUE(recorded_.wait_until([](const auto& events) {
    return testing::count_events(events, kTerminalExitEvent, kId) == 1;
  }));
  EXPECT_FALSE(terminal_ack(*state_, kId, 1));
}

}  // namespace
}  // namespace zendrik::workbench
