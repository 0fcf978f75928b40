/*
 * Computes SHA-256 digests with OpenSSL's EVP interface. Both public functions take a new context
 * from start(), feed it their bytes and let finish() turn the result into hex. Failure is nullopt
 * for a file and an empty string for bytes, which no real digest of 64 characters can equal.
 */
#include "sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

namespace zendrik::runtime_stand_in {
namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest start() {
  Digest ctx(EVP_MD_CTX_new());
  // Null stands for a failed allocation and a failed init alike, so callers test just the pointer.
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
  return ctx;
}

std::string finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: 0x3c gives '3', then 'c'.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

}  // namespace

std::optional<std::string> sha256_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Digest ctx = start();
  if (!ctx) return std::nullopt;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read is usually short and fails the stream, so gcount() decides what is hashed.
    auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), got) != 1) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  std::string hex = finish(ctx.get());
  if (hex.empty()) return std::nullopt;
  return hex;
}

std::string sha256_bytes(std::string_view bytes) {
  Digest ctx = start();
  if (!ctx || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return {};
  return finish(ctx.get());
}

}  // namespace zendrik::runtime_stand_in
