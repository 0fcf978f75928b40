// Split properties: the translated stream does not depend on where reads end,
// and content spread over several deltas is cleaned like one delta.
//
// Seeded: ZENDRIK_TEST_SEED chooses the seed (default fixed); a failure
// prints the seed and the cut points.
#include "giga_proxy/answer.h"
#include "giga_proxy/golden.h"
#include "lib/json.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace zendrik::giga_proxy {
namespace {
namespace json = boost::json;

// Streams up to this size are checked with every pair of cuts.
constexpr std::size_t kPairLimit = 120;
constexpr int kRandomPartitions = 20;
constexpr int kGeneratedStreams = 100;
constexpr int kGeneratedContents = 250;

std::uint64_t seed() {
  const char* given = std::getenv("ZENDRIK_TEST_SEED");
  return given && *given ? std::strtoull(given, nullptr, 10) : 20260914;
}

std::string pick(std::mt19937_64& rng, const std::vector<std::string>& items) {
  return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(rng)];
}

bool chance(std::mt19937_64& rng, double p) {
  return std::bernoulli_distribution(p)(rng);
}

// Random reads: sorted cut offsets in (0, size).
std::vector<std::size_t> random_partition(std::mt19937_64& rng, std::size_t size) {
  std::vector<std::size_t> cuts;
  const double density = std::uniform_real_distribution<double>(0.02, 0.5)(rng);
  for (std::size_t i = 1; i < size; ++i) {
    if (chance(rng, density)) cuts.push_back(i);
  }
  return cuts;
}

// Checks one stream under every single cut, every pair when short, random
// partitions and one-byte reads; stops at the first difference.
void expect_split_invariant(const std::string& stream, std::mt19937_64& rng,
                            const std::string& label) {
  const std::string whole = test::translate_stream(stream, {});
  auto check = [&](const std::vector<std::size_t>& cuts) {
    if (test::translate_stream(stream, cuts) == whole) return true;
    ADD_FAILURE() << label << ": seed " << seed() << ", cuts {"
                  << fmt::format("{}", fmt::join(cuts, ",")) << "} give another output for "
                  << testing::PrintToString(stream);
    return false;
  };
  for (std::size_t i = 1; i < stream.size(); ++i) {
    if (!check({i})) return;
  }
  if (stream.size() <= kPairLimit) {
    for (std::size_t i = 1; i < stream.size(); ++i) {
      for (std::size_t j = i + 1; j < stream.size(); ++j) {
        if (!check({i, j})) return;
      }
    }
  }
  for (int round = 0; round < kRandomPartitions; ++round) {
    if (!check(random_partition(rng, stream.size()))) return;
  }
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < stream.size(); ++i) every.push_back(i);
  check(every);
}

std::string data_line(const json::value& chunk) {
  return "data: " + to_json(chunk);
}

json::value delta_chunk(json::object delta, const char* finish_reason = nullptr) {
  json::object choice{{"index", 0}, {"delta", std::move(delta)}};
  if (finish_reason) choice["finish_reason"] = finish_reason;
  return json::object{{"id", "g"}, {"choices", json::array{std::move(choice)}}};
}

const std::vector<std::string> kTextPieces = {
    "Hello",        " ",
    "world",        "\xC3\xA9t\xC3\xA9",  // é (2 bytes)
    "\xE2\x82\xAC", "\xF0\x9F\x98\x80",   // € and 😀
    "<tool_call>",  "</tool_call>",
    "<|eot_id|>",   "<start>",
    "</start>",     "<sta",
    "rt>",          "<b>",
    "< 1",          "\n",
    "get_weather(", "{\"a\":1})",
    "\\\"q\\\"",    "\xC2\xAB",
};

// A generated GigaChat event stream: data lines with text, tags, plan
// blocks and function calls, other event lines, invalid bytes, CRLF and LF
// line ends, and sometimes a last line without a line feed.
std::string generated_stream(std::mt19937_64& rng) {
  const std::vector<std::string> invalid = {"\xFF", "\xC0", "\xE2\x82", "\xED\xA0\x80", "\xF0\x9F"};
  std::string stream;
  const int lines = std::uniform_int_distribution<int>(1, 6)(rng);
  for (int i = 0; i < lines; ++i) {
    std::string line;
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
      case 0: line = pick(rng, {"event: message", ": ping", "", "data: [DONE]", "id: 4"}); break;
      case 1: {
        json::object call{{"name", pick(rng, {"get_weather", "run"})},
                          {"arguments", json::object{{"city", "Mos\\\"cow\\\""}}}};
        line = data_line(delta_chunk(json::object{{"function_call", std::move(call)}}));
        break;
      }
      case 2:
        line = data_line(delta_chunk(json::object{}, pick(rng, {"stop", "function_call"}).c_str()));
        break;
      default: {
        std::string content;
        const int pieces = std::uniform_int_distribution<int>(1, 5)(rng);
        for (int p = 0; p < pieces; ++p) content += pick(rng, kTextPieces);
        line = data_line(delta_chunk(json::object{{"content", content}}));
      }
    }
    if (chance(rng, 0.25) && !line.empty()) {
      // Raw invalid bytes somewhere in the line.
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, line.size())(rng);
      line.insert(at, pick(rng, invalid));
    }
    stream += line;
    const bool last = i + 1 == lines;
    if (!last || chance(rng, 0.6)) stream += chance(rng, 0.3) ? "\r\n" : "\n";
  }
  return stream;
}

TEST(giga_translate_split, GoldenStreamsDoNotDependOnReads) {
  std::mt19937_64 rng(seed());
  for (const json::value& row : test::golden_rows("stream_lines.json")) {
    expect_split_invariant(test::stream_bytes(row), rng, std::string(row.at("name").as_string()));
  }
}

TEST(giga_translate_split, GeneratedStreamsDoNotDependOnReads) {
  std::mt19937_64 rng(seed());
  for (int i = 0; i < kGeneratedStreams; ++i) {
    expect_split_invariant(generated_stream(rng), rng, fmt::format("generated stream {}", i));
  }
}

// Content pieces for the content-split property: everything the tag cleanup
// and the plan filter act on, but no "</think>", whose rule depends on the
// cut by design.
const std::vector<std::string> kContentPieces = {
    "Hello",
    " ",
    "world",
    ".",
    "\n",
    "\xC3\xA9",
    "\xE2\x82\xAC",
    "\xF0\x9F\x98\x80",
    "<tool_call>",
    "</tool_call>",
    "<function_tool_calls>",
    "<|im_end|>",
    "<|",
    "|>",
    "<start>",
    "</start>",
    "<sta",
    "rt>",
    "</st",
    "<b>",
    "</b>",
    "< x",
    "<",
    ">",
    "<long_tag_name_without_any_white_space_that_goes_on_and_on>",
    "\xE3\x80\x80",
};

// The concatenated content of every delta of one translated answer.
std::string cleaned_content(const std::vector<std::string>& deltas) {
  std::uint64_t counter = 0;
  ContentFilter state;
  std::string content;
  auto run = [&](const json::value& chunk) {
    const std::string line =
        translate_sse_line(data_line(chunk), counter, state, test::fixed_clock);
    const json::value out = parse_json(std::string_view(line).substr(6)).value();
    const json::value& delta = out.at("choices").at(0).at("delta");
    if (const json::value* text = delta.as_object().if_contains("content")) {
      content += std::string_view(text->as_string());
    }
  };
  for (const std::string& delta : deltas) run(delta_chunk(json::object{{"content", delta}}));
  run(delta_chunk(json::object{}, "stop"));
  return content;
}

// Offsets where a UTF-8 character starts (deltas are JSON strings, so they
// are always whole characters).
std::vector<std::size_t> character_starts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

std::vector<std::string> split_at(const std::string& text, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    parts.push_back(text.substr(start, cut - start));
    start = cut;
  }
  parts.push_back(text.substr(start));
  return parts;
}

TEST(giga_translate_split, ContentSpreadOverDeltasIsCleanedAlike) {
  std::mt19937_64 rng(seed());
  for (int i = 0; i < kGeneratedContents; ++i) {
    std::string content = "\xC2\xAB";  // a first character that releases the echo filter
    const int pieces = std::uniform_int_distribution<int>(1, 12)(rng);
    for (int p = 0; p < pieces; ++p) content += pick(rng, kContentPieces);
    const std::string whole = cleaned_content({content});

    const std::vector<std::size_t> starts = character_starts(content);
    std::vector<std::vector<std::size_t>> divisions;
    for (std::size_t start : starts) divisions.push_back({start});
    for (int round = 0; round < 10; ++round) {
      std::vector<std::size_t> cuts;
      for (std::size_t start : starts) {
        if (chance(rng, 0.3)) cuts.push_back(start);
      }
      divisions.push_back(std::move(cuts));
    }
    divisions.push_back(starts);
    for (const auto& cuts : divisions) {
      const std::string split = cleaned_content(split_at(content, cuts));
      if (split != whole) {
        ADD_FAILURE() << "seed " << seed() << ", content " << testing::PrintToString(content)
                      << " cut at {" << fmt::format("{}", fmt::join(cuts, ","))
                      << "}: " << testing::PrintToString(split) << " instead of "
                      << testing::PrintToString(whole);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace zendrik::giga_proxy
