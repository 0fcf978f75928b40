/*
 * Reads the golden JSON data, turns the short notation of its stream cases into bytes and expected
 * values, and compares translated output with them. The same expansion of a data line serves both
 * directions: it is written into the input stream and checked against the parsed output.
 * Comparisons return a report that is empty on a match, while unreadable or malformed data throws.
 * Streams are translated with a fixed clock, and nothing is kept between calls.
 */
#include "giga_proxy/golden.h"

#include "giga_proxy/stream_translator.h"
#include "lib/json.h"
#include "test_paths.h"

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zendrik::giga_proxy::test {
namespace json = boost::json;

namespace {

json::value parse_or_throw(std::string_view text, std::string_view what) {
  auto parsed = parse_json(text);
  if (!parsed) throw std::runtime_error(fmt::format("{}: {}", what, parsed.error()));
  return std::move(*parsed);
}

// Without "content" the delta stays an empty object. {"content":"Hi","finish":"stop"} becomes
// {"choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":"stop"}]}.
json::value delta_chunk(const json::object& shorthand) {
  json::object delta;
  if (const json::value* content = shorthand.if_contains("content")) delta["content"] = *content;
  json::object choice;
  choice["index"] = 0;
  choice["delta"] = std::move(delta);
  if (const json::value* finish = shorthand.if_contains("finish"))
    choice["finish_reason"] = *finish;
  json::object chunk;
  chunk["choices"] = json::array{std::move(choice)};
  return chunk;
}

// The expected JSON of a data line, or null when the line is plain text.
json::value expected_data(const json::value& line) {
  const json::object* object = line.if_object();
  if (!object) return nullptr;
  // An explicit "data" value wins; the shorthand is read only when there is none.
  if (const json::value* data = object->if_contains("data")) return *data;
  return delta_chunk(*object);
}

// The views point into the caller's text, which must outlive them. Text after the last newline is
// a line too, even when empty: "a\n" gives "a" and "", so the expected lines of such an output
// need a final "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::uint64_t fixed_clock() {
  return 1700000000000ULL;
}

json::array golden_rows(std::string_view file) {
  const auto path = zendrik::test::source_dir() / "tests" / "giga_proxy" / "data" / file;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  json::value rows = parse_or_throw(text.str(), path.string());
  if (!rows.is_array()) throw std::runtime_error(path.string() + ": not an array");
  return std::move(rows.get_array());
}

json::value normalized(const json::value& value) {
  switch (value.kind()) {
    case json::kind::array: {
      json::array out;
      for (const json::value& item : value.get_array()) out.push_back(normalized(item));
      return out;
    }
    case json::kind::object: {
      json::object out;
      for (const json::key_value_pair& member : value.get_object()) {
        const json::value& v = member.value();
        // Text that does not parse falls through and is compared as a plain string.
        if (member.key() == "arguments" && v.is_string()) {
          if (auto parsed = parse_json(v.get_string())) {
            // The wrapper keeps a string apart from a real object: "{\"a\":1}" and "{ \"a\": 1 }"
            // become equal, but neither equals the unquoted object {"a":1}.
            out[member.key()] = json::object{{"parsed arguments", normalized(*parsed)}};
            continue;
          }
        }
        out[member.key()] = normalized(v);
      }
      return out;
    }
    default: return value;
  }
}

std::string difference(const json::value& got, const json::value& want) {
  // Boost.JSON compares objects without regard to member order; the order of array items still
  // counts.
  if (normalized(got) == normalized(want)) return {};
  return fmt::format("got  {}\nwant {}", to_sorted_json(got), to_sorted_json(want));
}

std::string stream_piece(const json::value& piece) {
  if (piece.is_string()) return std::string(piece.get_string());
  const json::object& object = piece.as_object();
  if (const json::value* hex = object.if_contains("hex")) {
    std::string bytes;
    const std::string_view digits = hex->as_string();
    // Two digits make one byte, so "e282" gives 0xE2 0x82, a cut character that a JSON string
    // could not hold. An odd last digit is ignored.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
  }
  // One newline only: the blank line that ends an event has to be a piece of its own.
  return "data: " + to_json(expected_data(piece)) + "\n";
}

std::string stream_bytes(const json::value& row) {
  std::string bytes;
  for (const json::value& piece : row.at("stream").as_array()) bytes += stream_piece(piece);
  return bytes;
}

std::string stream_difference(std::string_view output, const json::array& lines) {
  const std::vector<std::string_view> got = split_lines(output);
  std::string problems;
  // A wrong count does not stop the comparison; the lines both sides have are still checked, which
  // shows where they part.
  if (got.size() != lines.size()) {
    problems += fmt::format("{} lines instead of {}\n", got.size(), lines.size());
  }
  for (std::size_t i = 0; i < std::min(got.size(), lines.size()); ++i) {
    const json::value want = expected_data(lines[i]);
    if (want.is_null()) {
      if (got[i] != lines[i].as_string()) {
        problems += fmt::format("line {}: got {:?}, want {:?}\n", i, got[i],
                                std::string_view(lines[i].as_string()));
      }
      continue;
    }
    // The space is required here: "data:{}" is reported even though its JSON would parse.
    if (!got[i].starts_with("data: ")) {
      problems += fmt::format("line {}: got {:?}, want a data line\n", i, got[i]);
      continue;
    }
    auto parsed = parse_json(got[i].substr(6));
    if (!parsed) {
      problems += fmt::format("line {}: not JSON: {:?}\n", i, got[i]);
    } else if (std::string diff = difference(*parsed, want); !diff.empty()) {
      problems += fmt::format("line {}:\n{}\n", i, diff);
    }
  }
  return problems;
}

// Cuts {1, 7} on ten bytes give reads of 1, 6 and 3 bytes; no cuts give a single read. A cut
// beyond the end makes the next substr throw.
std::string translate_stream(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  StreamTranslator translator(fixed_clock);
  std::string out;
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    out += translator.feed(bytes.substr(start, cut - start)).bytes;
    start = cut;
  }
  out += translator.feed(bytes.substr(start)).bytes;
  // Text the translator still holds back comes out only here, so output taken without it could
  // lack its end.
  out += translator.finish();
  return out;
}

}  // namespace zendrik::giga_proxy::test
