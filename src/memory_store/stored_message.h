// A chat message as the chat store keeps it: its canonical text, the hash of
// that text and the members read into columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace zendrik::memory_store {

struct StoredMessage {
  // Compact JSON with object members ordered by key bytes at every depth:
  // the same message in any member order gives the same text.
  std::string body;
  // SHA-256 of `body`, 64 lower-case hexadecimal digits.
  std::string hash;
  // "id": a string as it is, any other value as its JSON text.
  std::optional<std::string> message_id;
  std::optional<std::string> role;
  std::optional<std::int64_t> created_at;
};

StoredMessage stored_message(const boost::json::value& message);

// The message's "role" when it is a string.
std::optional<std::string> message_role(const boost::json::value& message);
// The message's "timestamp" when it is an integer that fits 64 signed bits
// (a double such as 1e3 does not count).
std::optional<std::int64_t> message_timestamp(const boost::json::value& message);

}  // namespace zendrik::memory_store
