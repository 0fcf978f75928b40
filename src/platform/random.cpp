#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/base64.h"

namespace zendrik::platform {
namespace {

// getrandom(2) blocks only until the kernel's pool is first initialised.
void fill_random(unsigned char* out, std::size_t count) {
  while (count > 0) {
    const ssize_t got = ::getrandom(out, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fputs("zendrik-desktop: the secure random source failed\n", stderr);
      std::abort();
    }
    out += got;
    count -= static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string base64_url_random(std::size_t count) {
  std::string bytes(count, '\0');
  if (count > 0) fill_random(reinterpret_cast<unsigned char*>(bytes.data()), count);
  return encode_base64(bytes, Base64Alphabet::url_safe, Base64Padding::absent);
}

std::string random_hex(std::size_t count) {
  std::string bytes(count, '\0');
  if (count > 0) fill_random(reinterpret_cast<unsigned char*>(bytes.data()), count);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace zendrik::platform
