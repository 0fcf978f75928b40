/*
 * Runs one fuzz input through the GigaChat translation and reports the first broken rule as text.
 * check_fuzz_input() takes the cuts off the front and hands the rest to check_stream(), which
 * compares the output of one read with that of divided reads. If the rest is also JSON, it goes
 * through check_request() and then check_answer(). Nothing is kept between inputs, since each run
 * builds its own translator, counter and filter.
 */
#include "fuzz_check.h"

#include "giga_proxy/answer.h"
#include "giga_proxy/request.h"
#include "giga_proxy/stream_translator.h"
#include "lib/json.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zendrik::giga_proxy::test {
namespace json = boost::json;

namespace {

// Streams up to this size are also fed one byte per read.
constexpr std::size_t kByteByByteLimit = 1024;

// A fixed time keeps anything derived from the clock equal in both runs, which are compared byte
// for byte.
std::uint64_t constant_clock() {
  return 0x1234;
}

struct Translated {
  std::string text;   // decoded text of all reads
  std::string bytes;  // everything sent, finish() included
};

// The cuts must ascend and stay within the stream, because each read starts where the last one
// ended. Two equal cuts make an empty read, which must not change the output either.
Translated translate(std::string_view stream, const std::vector<std::size_t>& cuts) {
  StreamTranslator translator(constant_clock);
  Translated out;
  std::size_t start = 0;
  auto feed = [&](std::size_t end) {
    StreamTranslator::Output piece = translator.feed(stream.substr(start, end - start));
    out.text += piece.text;
    out.bytes += piece.bytes;
    start = end;
  };
  for (std::size_t cut : cuts) feed(cut);
  feed(stream.size());
  out.bytes += translator.finish();
  return out;
}

std::string check_stream(std::string_view stream, const std::vector<std::size_t>& cuts) {
  const Translated whole = translate(stream, {});
  std::vector<std::vector<std::size_t>> divisions = {cuts};
  if (stream.size() <= kByteByByteLimit) {
    std::vector<std::size_t> every;
    // A stream of 3 bytes gets the cuts 1 and 2, which makes three reads.
    for (std::size_t i = 1; i < stream.size(); ++i) every.push_back(i);
    divisions.push_back(std::move(every));
  }
  for (const auto& division : divisions) {
    const Translated split = translate(stream, division);
    if (split.bytes != whole.bytes || split.text != whole.text) {
      return fmt::format(
          "split output differs from one read (cuts {})",
          fmt::join(division.size() > 16 ? std::vector<std::size_t>{} : division, ","));
    }
  }
  return {};
}

std::string check_request(const json::value& body) {
  const json::value giga = to_giga_request(body);
  if (!body.is_object()) {
    return giga == body ? "" : "a body that is not an object changed";
  }
  if (!giga.is_object()) return "an object request did not come back an object";
  for (const char* key : {"tools", "tool_choice", "stream_options", "parallel_tool_calls"}) {
    if (giga.as_object().contains(key)) return fmt::format("the request kept \"{}\"", key);
  }
  // Writing the value and parsing it again catches output that is no longer valid JSON.
  if (!parse_json(to_json(giga))) return "the translated request does not read back";
  return {};
}

std::string check_answer(json::value answer) {
  std::uint64_t counter = 0;
  ContentFilter state;
  translate_choices(answer, "message", counter, state, constant_clock);
  if (!parse_json(to_json(answer))) return "the translated answer does not read back";
  return {};
}

}  // namespace

std::string check_fuzz_input(std::string_view input) {
  if (input.empty()) return {};
  const std::size_t cut_count = static_cast<unsigned char>(input[0]) % 8;
  input.remove_prefix(1);
  std::vector<std::uint16_t> raw_cuts;
  // An input too short for its promised cuts is still used, with as many as it holds.
  for (std::size_t i = 0; i < cut_count && input.size() >= 2; ++i) {
    raw_cuts.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(input[0]) |
                                                  static_cast<unsigned char>(input[1]) << 8));
    input.remove_prefix(2);
  }
  std::vector<std::size_t> cuts;
  // Taken only after all the cut bytes are removed, so the length is final: with 10 bytes left, 25
  // becomes 25 % 11 = 3, and 10 is a cut at the very end.
  for (std::uint16_t raw : raw_cuts) cuts.push_back(raw % (input.size() + 1));
  std::sort(cuts.begin(), cuts.end());

  if (std::string problem = check_stream(input, cuts); !problem.empty()) return problem;
  auto parsed = parse_json(input);
  // Most byte strings are not JSON, so this is no finding; the stream check has already run.
  if (!parsed) return {};
  if (std::string problem = check_request(*parsed); !problem.empty()) return problem;
  return check_answer(std::move(*parsed));
}

}  // namespace zendrik::giga_proxy::test
