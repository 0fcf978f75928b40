/*
 * Reads arguments out of parsed request JSON by value, so a wrong shape gives a null, an empty
 * optional or an error code instead of an exception. The typed readers all look their key up
 * through member(), which makes a missing key, a non-object and a wrong type come out alike.
 */
#include "agent_kernel/native_args.h"

#include <boost/json/object.hpp>

namespace zendrik::agent_background {

namespace json = boost::json;

std::unexpected<std::string> error(std::string_view code) {
  return std::unexpected(std::string(code));
}

// The reference points into `value` or at the shared null, so it must not outlive `value`.
const json::value& member(const json::value& value, std::string_view key) {
  static const json::value null;
  const json::object* object = value.if_object();
  const json::value* found = object ? object->if_contains(key) : nullptr;
  return found ? *found : null;
}

[[nodiscard]] std::expected<std::string, std::string> string(const json::value& value,
                                                             std::string_view key) {
  const json::string* text = member(value, key).if_string();
  if (!text || text->empty()) return error(kInvalidRequest);
  return std::string(text->data(), text->size());
}

std::optional<std::uint64_t> unsigned_member(const json::value& value, std::string_view key) {
  const json::value& found = member(value, key);
  if (found.is_uint64()) return found.get_uint64();
  // Boost.JSON's parser stores 5 as int64 and turns to uint64 only above the int64 range, so both
  // kinds are checked; -1 gives nothing.
  if (found.is_int64() && found.get_int64() >= 0)
    return static_cast<std::uint64_t>(found.get_int64());
  return std::nullopt;
}

std::optional<std::string> string_member(const json::value& value, std::string_view key) {
  const json::string* text = member(value, key).if_string();
  if (!text) return std::nullopt;
  return std::string(text->data(), text->size());
}

}  // namespace zendrik::agent_background
