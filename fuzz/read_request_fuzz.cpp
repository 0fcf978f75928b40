// Fuzzes loopback_http::read_request. The first input byte seeds the sizes of
// the pieces the memory source hands out (its top bit also sets a 16-byte
// body cap); the rest are the connection's bytes. Besides the sanitizers'
// checks, the result must equal that of reading the same bytes whole, and a
// body never exceeds the cap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "loopback_http/request.h"

namespace {

using zendrik::loopback_http::Request;

bool same(const std::expected<Request, std::string>& a,
          const std::expected<Request, std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return a->method == b->method && a->path == b->path && a->version == b->version &&
         a->headers == b->headers && a->body == b->body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zendrik::loopback_http;
  if (size == 0) return 0;
  const std::uint8_t seed = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Limits limits;
  if (seed & 0x80) limits.max_body = 16;

  // xorshift32: mostly short pieces, now and then a long one.
  std::uint32_t state = 0x9E3779B9u ^ seed;
  MemorySource pieces(bytes, [&state]() -> std::size_t {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (state & 7) == 0 ? state % 9000 : 1 + state % 16;
  });
  MemorySource whole(bytes);
  const auto in_pieces = read_request(pieces, limits);
  const auto at_once = read_request(whole, limits);
  if (!same(in_pieces, at_once)) __builtin_trap();
  if (in_pieces && in_pieces->body.size() > limits.max_body) __builtin_trap();
  return 0;
}
