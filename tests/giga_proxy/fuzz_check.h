// The invariants the GigaChat translation fuzz target checks, shared with
// the unit test that replays the fuzz corpus and its findings.
//
// Input layout: the first byte gives the number of cuts (its value modulo
// 8); each cut is the next two bytes (little-endian, modulo the length of
// the rest + 1). The rest is fed as a GigaChat event stream in reads that
// end at the cuts, and separately parsed as a request body and as a whole
// answer.
#pragma once

#include <string>
#include <string_view>

namespace zendrik::giga_proxy::test {

// Empty when every invariant holds; otherwise what went wrong.
std::string check_fuzz_input(std::string_view input);

}  // namespace zendrik::giga_proxy::test
