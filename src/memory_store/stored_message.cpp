/*
 * Turns a chat message into the values the store keeps for it. The message is written out once as
 * sorted JSON and hashed in that form, while the columns are read from the parsed value. A message
 * that is not an object still gets a body and a hash, with the columns left empty.
 */
#include "memory_store/stored_message.h"

#include <cstdint>

#include <boost/json/value.hpp>

#include "lib/json.h"
#include "platform/sha256.h"

namespace zendrik::memory_store {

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
  // The range is checked before the cast, so that a number above INT64_MAX is left out and does
  // not turn negative.
  if (time->is_uint64() && time->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(time->get_uint64());
  return std::nullopt;
}

StoredMessage stored_message(const boost::json::value& message) {
  StoredMessage stored;
  stored.body = to_sorted_json(message);
  stored.hash = platform::sha256_hex(stored.body);
  if (const auto* object = message.if_object()) {
    // An id of 42 is kept as the text 42 and a null id as the text null; only a missing id leaves
    // message_id empty.
    if (const auto* id = object->if_contains("id"))
      stored.message_id = id->is_string() ? std::string(id->get_string()) : to_sorted_json(*id);
  }
  stored.role = message_role(message);
  stored.created_at = message_timestamp(message);
  return stored;
}

}  // namespace zendrik::memory_store
