#include "telemetry/send.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "auth/auth_state.h"
#include "auth/provider_config.h"
#include "http/client.h"
#include "lib/command_table.h"
#include "lib/json.h"
#include "platform/env.h"

namespace zendrik::telemetry {

namespace {

// The answer's value: its JSON, or null for a body that cannot be read, is
// empty, is not JSON or runs past the limit (none of which fails the call).
boost::json::value answer_value(http::Response& response) {
  auto body = response.read_up_to(kMaxAnswerBytes + 1);
  if (!body || body->size() > kMaxAnswerBytes) return nullptr;
  auto parsed = parse_json(*body);
  if (!parsed) return nullptr;
  return std::move(*parsed);
}

}  // namespace

std::string telemetry_endpoint(auth::SiteOriginNotices& notices) {
  if (auto configured = platform::env_value(kEndpointSetting)) return std::move(*configured);
  return auth::zendrik_api_origin(notices) + std::string(kEndpointPath);
}

[[nodiscard]] std::expected<boost::json::value, std::string> post_telemetry(
    const boost::json::value& payload, const std::string& endpoint,
    std::chrono::milliseconds limit) {
  // Otherwise the client's defaults: no redirect followed, no cookies kept.
  http::Options options;
  options.total_timeout = limit;
  auto client = http::Client::build(std::move(options));
  if (!client) return std::unexpected(std::move(client.error().text));

  http::Request request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = to_json(payload);
  auto response = client->send(request);
  if (!response) return std::unexpected(http::describe_http_error(response.error()));
  const int status = response->status();
  if (status < 200 || status > 299) return std::unexpected(fmt::format("HTTP {}", status));
  return answer_value(*response);
}

void register_commands(CommandTable& table) {
  table.async(
      "telemetry_send",
      [](const boost::json::value& payload,
         std::shared_ptr<auth::AuthState> auth) -> std::expected<boost::json::value, std::string> {
        return post_telemetry(payload, telemetry_endpoint(auth->site_notices), kSendLimit);
      });
}

}  // namespace zendrik::telemetry
