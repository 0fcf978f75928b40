// Shared helpers of the GigaChat translation tests: the golden data files,
// the fixed clock, value comparison and the event streams the golden stream
// cases describe.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::giga_proxy::test {

// A fixed clock, so that tool-call identifiers are stable:
// 1700000000000 ms, "18bcfe56800" in hexadecimal.
std::uint64_t fixed_clock();

// The rows of tests/giga_proxy/data/<file>.
boost::json::array golden_rows(std::string_view file);

// The value with every string "arguments" member that holds JSON replaced by
// the parsed value, at every depth: argument texts compare by value.
boost::json::value normalized(const boost::json::value& value);

// Compares two JSON values after normalisation; the message shows both.
std::string difference(const boost::json::value& got, const boost::json::value& want);

// Builds one stream piece of a golden case: a string is taken verbatim,
// {"hex": "..."} gives raw bytes, {"data": v} a "data: " line of v, and
// {"content": c, "finish": f} the data line of one delta chunk.
std::string stream_piece(const boost::json::value& piece);

// The stream bytes of a golden stream case.
std::string stream_bytes(const boost::json::value& row);

// Compares the translated output of a stream with the expected lines of a
// golden case (strings exactly, data lines by value). Empty when equal.
std::string stream_difference(std::string_view output, const boost::json::array& lines);

// The whole output of a StreamTranslator fed `bytes` in reads that end at
// the given offsets (ascending), plus its finish().
std::string translate_stream(std::string_view bytes, const std::vector<std::size_t>& cuts);

}  // namespace zendrik::giga_proxy::test
