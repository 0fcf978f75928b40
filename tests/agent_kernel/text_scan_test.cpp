// The vector scans against byte-by-byte definitions, over lengths that
// cross the 16-byte blocks and the 255-block gathering limit.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <boost/json/value.hpp>

#include "agent_kernel/text_scan.h"
#include "lib/json.h"
#include "platform/text.h"

namespace zendrik::agent_kernel {
namespace {

// Checks utf16_length and json_string_size against plain counterparts: this per-byte count and the
// length of what the JSON writer produces. In the count a continuation byte adds 0, a lead byte
// from 0xF0 up adds 2 and any other byte 1, so F0 9F 98 80 gives 2.
std::size_t utf16_reference(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    units += (b & 0xC0) == 0x80 ? 0 : (b >= 0xF0 ? 2 : 1);
  }
  return units;
}

TEST(KernelValidate, TextScansMatchBytewiseCounts) {
  const std::string pieces[] = {"a",    "\xD1\x8F", "\xE3\x80\x80", "\xF0\x9F\x98\x80",
                                "\"",   "\\",       "\n",           "\x01",
                                "\x1f", " ",        "\x7f",         "\xC2\x85"};
  std::mt19937 rng(19);
  // 4080 is 255 times 16. Whole pieces of up to four bytes are appended, so a text can overshoot
  // its target by as much as 3 bytes.
  for (const std::size_t target : {0u, 1u, 15u, 16u, 17u, 31u, 4079u, 4080u, 4081u, 4096u, 9000u}) {
    for (int round = 0; round < 20; ++round) {
      std::string text;
      while (text.size() < target) text += pieces[rng() % std::size(pieces)];
      EXPECT_EQ(platform::utf16_length(text), utf16_reference(text)) << target;
      EXPECT_EQ(json_string_size(text), to_json(boost::json::value(text)).size()) << target;
    }
  }
  // 16,385 characters above U+FFFF: 32,770 units.
  std::string astral;
  for (int i = 0; i < 16'385; ++i) astral += "\xF0\x9F\x98\x80";
  EXPECT_EQ(platform::utf16_length(astral), 32'770u);
}

}  // namespace
}  // namespace zendrik::agent_kernel
