#include "memory_store/stored_message.h"

#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>

#include <boost/json/value.hpp>

#include "lib/json.h"

namespace zendrik::memory_store {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is unavailable");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

std::optional<std::string> message_role(const boost::json::value& message) {
  if (const auto* object = message.if_object())
    if (const auto* role = object->if_contains("role"); role && role->is_string())
      return std::string(role->get_string());
  return std::nullopt;
}

std::optional<std::int64_t> message_timestamp(const boost::json::value& message) {
  const auto* object = message.if_object();
  if (object == nullptr) return std::nullopt;
  const auto* time = object->if_contains("timestamp");
  if (time == nullptr) return std::nullopt;
  if (time->is_int64()) return time->get_int64();
  if (time->is_uint64() && time->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(time->get_uint64());
  return std::nullopt;
}

StoredMessage stored_message(const boost::json::value& message) {
  StoredMessage stored;
  stored.body = to_sorted_json(message);
  stored.hash = sha256_hex(stored.body);
  if (const auto* object = message.if_object()) {
    if (const auto* id = object->if_contains("id"))
      stored.message_id = id->is_string() ? std::string(id->get_string()) : to_sorted_json(*id);
  }
  stored.role = message_role(message);
  stored.created_at = message_timestamp(message);
  return stored;
}

}  // namespace zendrik::memory_store
