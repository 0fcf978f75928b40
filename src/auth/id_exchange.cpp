#include "auth/id_exchange.h"

#include "auth/json_exchange.h"
#include "auth/provider_config.h"
#include "http/error.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "platform/text.h"

namespace zendrik::auth {

[[nodiscard]] std::expected<IdServiceAnswer, std::string> id_service_exchange(
    SiteOriginNotices& notices, std::string_view path, const boost::json::value& body) {
  auto config = remote_auth_config(notices);
  http::Request request;
  request.method = "POST";
  request.url = zendrik_id_api_base(notices, config ? *config : boost::json::value(nullptr)) +
                std::string(path);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = to_json(body);

  auto client = sign_in_client(kIdExchangeLimit);
  if (!client) return std::unexpected(http::describe_http_error(client.error()));
  auto answer = exchange_json(*client, request);
  if (!answer) return std::unexpected(http::describe_http_error(answer.error()));
  if (!answer->body) return std::unexpected(http::describe_http_error(answer->body_failure()));
  return IdServiceAnswer{answer->status, std::move(answer->headers), std::move(*answer->body)};
}

bool is_success_status(int status) {
  return status >= 200 && status <= 299;
}

std::string id_service_failure(const IdServiceAnswer& answer, std::string_view fallback) {
  if (const auto* object = answer.body.if_object()) {
    if (const auto* error = object->if_contains("error"); error != nullptr && error->is_string())
      return tagged_error("auth", error->get_string());
  }
  return tagged_error("auth", fallback);
}

bool is_blank_argument(const std::optional<std::string>& value) {
  return !value || platform::is_blank(*value);
}

}  // namespace zendrik::auth
