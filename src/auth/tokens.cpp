#include "auth/tokens.h"

#include "auth/base64url.h"
#include "lib/json.h"
#include "platform/text.h"

#include <boost/json/object.hpp>

namespace zendrik::auth {

std::string access_token_from_payload(const boost::json::value& payload) {
  if (const auto* text = payload.if_string()) return std::string(*text);
  if (const auto* object = payload.if_object()) {
    for (std::string_view key : {"access_token", "accessToken", "token"}) {
      const auto* value = object->if_contains(key);
      if (value != nullptr && value->is_string()) return std::string(value->get_string());
    }
  }
  return {};
}

std::string authorization_header(std::string_view provider, const boost::json::value& payload) {
  const std::string token = access_token_from_payload(payload);
  if (provider == "yandex") return "OAuth " + token;
  std::string scheme = "Bearer";
  if (const auto* object = payload.if_object()) {
    const auto* type = object->if_contains("token_type");
    if (type != nullptr && type->is_string()) scheme = std::string(type->get_string());
  }
  if (platform::equals_ignoring_ascii_case(scheme, "bearer")) scheme = "Bearer";
  return scheme + " " + token;
}

std::optional<boost::json::value> jwt_claims(const boost::json::value& payload) {
  const std::string token = access_token_from_payload(payload);
  const std::size_t first = token.find('.');
  if (first == std::string::npos) return std::nullopt;
  const std::size_t second = token.find('.', first + 1);
  const std::string_view segment = std::string_view(token).substr(
      first + 1, second == std::string::npos ? std::string_view::npos : second - first - 1);
  const auto bytes = decode_base64url_unpadded(segment);
  if (!bytes) return std::nullopt;
  auto claims = parse_json(*bytes);
  if (!claims) return std::nullopt;
  return std::move(*claims);
}

std::optional<std::string> jwt_claim_string(const boost::json::value& payload,
                                            std::span<const std::string_view> names) {
  const auto claims = jwt_claims(payload);
  if (!claims) return std::nullopt;
  const auto* object = claims->if_object();
  if (object == nullptr) return std::nullopt;
  for (std::string_view name : names) {
    const auto* value = object->if_contains(name);
    if (value == nullptr) continue;
    if (const auto* text = value->if_string()) {
      if (platform::is_blank(*text)) return std::nullopt;
      return std::string(*text);
    }
    if (value->is_int64()) return std::to_string(value->get_int64());
    if (value->is_uint64()) return std::to_string(value->get_uint64());
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> jwt_claim_string(const boost::json::value& payload,
                                            std::initializer_list<std::string_view> names) {
  return jwt_claim_string(payload, std::span(names.begin(), names.size()));
}

}  // namespace zendrik::auth
