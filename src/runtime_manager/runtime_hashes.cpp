#include "runtime_manager/runtime_hashes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <boost/json/value.hpp>

#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zendrik::runtime_manager {

namespace {

constexpr std::size_t kHashBlock = 8192;

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool member_matches(const boost::json::object& system, std::string_view key,
                    std::string_view hash) {
  const auto* value = system.if_contains(key);
  if (value == nullptr || !value->is_string()) return false;
  const std::string_view text = value->get_string();
  return text.size() == 64 && platform::equals_ignoring_ascii_case(text, hash);
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> sha256_file(
    const std::filesystem::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(std::string(std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("SHA-256 is not available"));
  unsigned char buffer[kHashBlock];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), hex_digit);
}

bool runtime_pair_matches(const boost::json::value& system, std::string_view runtime_hash,
                          std::string_view worker_hash) {
  if (!is_sha256_hex(runtime_hash) || !is_sha256_hex(worker_hash)) return false;
  const auto* object = system.if_object();
  if (object == nullptr) return false;
  return member_matches(*object, "runtime_sha256", runtime_hash) &&
         member_matches(*object, "worker_sha256", worker_hash);
}

}  // namespace zendrik::runtime_manager
