/*
 * Drives a Node server script over HTTP for the tests. The constructor hands the script's path to
 * the process wrapper, and the control, reset and log calls then all go through one exchange
 * function that builds a new client each time. Transport failures and answers of the wrong JSON
 * shape become std::runtime_error, so a broken setup ends the test rather than looking like an
 * empty result.
 */
#include "oauth_stand_in.h"

#include "http/client.h"
#include "lib/json.h"
#include "test_paths.h"

#include <chrono>
#include <stdexcept>

namespace zendrik::test {
namespace {

namespace json = boost::json;

// One request to the control routes, bounded in time.
std::string exchange(const std::string& url, const std::string* post_body) {
  // The pointer picks the kind of request: null leaves the default method and no body, non-null
  // makes a JSON POST even for an empty string.
  http::Options options;
  options.total_timeout = std::chrono::seconds(30);
  options.no_proxy = true;
  auto client = http::Client::build(std::move(options));
  if (!client) throw std::runtime_error("stand-in client: " + client.error().text);
  http::Request request;
  request.url = url;
  if (post_body) {
    request.method = "POST";
    request.body = *post_body;
    request.headers = {{"Content-Type", "application/json"}};
  }
  auto response = client->send(request);
  if (!response) throw std::runtime_error("stand-in: " + response.error().text);
  // Reads at most 64 << 20 = 67,108,864 bytes of the answer.
  auto body = response->read_up_to(64 << 20);
  if (!body) throw std::runtime_error("stand-in body: " + body.error().text);
  return std::move(*body);
}

json::value parsed(const std::string& text) {
  auto value = parse_json(text);
  if (!value) throw std::runtime_error("stand-in answered no JSON: " + text);
  return std::move(*value);
}

}  // namespace

McpOAuthStandIn::McpOAuthStandIn()
    : node_(source_dir() / "stand-ins" / "mcp-oauth" / "server.mjs") {}

json::object McpOAuthStandIn::control(const std::string& text) {
  auto answer = parsed(exchange(url("/__control"), &text));
  // The HTTP status is not looked at in exchange, so the presence of an "ok" key is what marks
  // acceptance here.
  if (!answer.is_object() || answer.as_object().if_contains("ok") == nullptr)
    throw std::runtime_error("stand-in refused control: " + to_json(answer));
  return answer.as_object();
}

void McpOAuthStandIn::reset() {
  const std::string empty;
  exchange(url("/__reset"), &empty);
}

json::array McpOAuthStandIn::requests(std::string_view path) {
  auto all = parsed(exchange(url("/__requests"), nullptr));
  if (!all.is_array()) throw std::runtime_error("stand-in: /__requests is not a list");
  if (path.empty()) return all.as_array();
  json::array chosen;
  for (auto& entry : all.as_array())
    if (entry.at("path").as_string() == path) chosen.push_back(entry);
  return chosen;
}

}  // namespace zendrik::test
