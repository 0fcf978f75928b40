// Fuzzes the GigaChat translation. The input's leading bytes choose where
// the reads end; the rest is fed as a GigaChat event stream (checked against
// the same bytes in one read and one byte per read) and, separately, parsed
// as a request body (an object must come back an object without the OpenAI
// tool members) and as a whole answer. See tests/giga_proxy/fuzz_check.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "giga_proxy/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = zendrik::giga_proxy::test::check_fuzz_input(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "giga_stream_fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
