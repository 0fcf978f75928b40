// SHA-256 digests as the program writes them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zendrik::platform {

// Lower-case hexadecimal SHA-256 of the bytes (64 characters).
std::string sha256_hex(std::string_view bytes);

// The same digest taken piece by piece, for bytes that never sit in memory
// whole (a file read through a small buffer).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far; the stream is then spent.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace zendrik::platform
