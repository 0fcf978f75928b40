/*
 * Asks a base URL for its system description and returns the parsed JSON only when the answer
 * identifies itself as the expected service. Every failure on the way collapses into an empty
 * result, so callers cannot tell a silent port from a foreign server.
 */
#include "runtime_manager/system_info.h"

#include <boost/json/object.hpp>

#include "http/client.h"
#include "lib/json.h"
#include "runtime_manager/endpoint.h"

namespace zendrik::runtime_manager {

std::optional<boost::json::value> fetch_runtime_system(const std::optional<std::string>& base_url,
                                                       std::uint64_t timeout_ms) {
  const std::string base = normalize_runtime_url(base_url);
  http::Options options;
  options.total_timeout = http::Milliseconds(timeout_ms);
  // Decided on the normalised base, the same text the request URL is built from.
  options.no_proxy = is_local_url(base);
  auto client = http::Client::build(std::move(options));
  if (!client) return std::nullopt;

  http::Request request;
  request.url = base + "/api/system";
  auto response = client->send(request);
  if (!response) return std::nullopt;
  if (response->status() < 200 || response->status() > 299) return std::nullopt;
  auto body = response->read_up_to(SIZE_MAX);
  if (!body) return std::nullopt;
  auto parsed = parse_json(*body);
  if (!parsed) return std::nullopt;
  const auto* object = parsed->if_object();
  if (object == nullptr) return std::nullopt;
  const auto* service = object->if_contains("service");
  if (service == nullptr || !service->is_string() || service->get_string() != "kavorent-runtime")
    return std::nullopt;
  // The object and service pointers refer into parsed, so it is moved out only after their last
  // use.
  return std::move(*parsed);
}

}  // namespace zendrik::runtime_manager
