// The runner's output buffer and answer text, without a process.
#include <gtest/gtest.h>

#include <string>

#include "agent_tools/runner.h"

namespace zendrik::agent_tools {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(RunnerOutput, CutsBackAtACharacterBoundaryOnceAboveTheLimit) {
  OutputBuffer buffer;
  buffer.append(repeat("€", 40'000));  // exactly 120,000 bytes: kept whole
  EXPECT_EQ(buffer.text().size(), kOutputCutAt);
  buffer.append("a");
  // 60,000 bytes back from the end falls inside a "€": the cut moves on to
  // the next whole character.
  EXPECT_EQ(buffer.text(), repeat("€", 19'999) + "a");
  EXPECT_EQ(buffer.peak_bytes(), kOutputCutAt);
}

TEST(RunnerOutput, EachReadIsDecodedOnItsOwn) {
  OutputBuffer buffer;
  buffer.append("\xD0");  // the first half of "я"
  buffer.append("\x8F!");
  EXPECT_EQ(buffer.text(), "\xEF\xBF\xBD\xEF\xBF\xBD!");
}

TEST(RunnerOutput, AnswerKeepsTheLastThirtyThousandCharacters) {
  EXPECT_EQ(answer_output(repeat("я", 30'000)), repeat("я", 30'000));
  EXPECT_EQ(answer_output("x" + repeat("я", 30'000)),
            std::string(text::kOutputCutNotice) + repeat("я", 30'000));
  EXPECT_EQ(answer_output(""), "");
}

}  // namespace
}  // namespace zendrik::agent_tools
