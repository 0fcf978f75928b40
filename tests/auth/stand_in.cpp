/*
 * Starts a local identity server as a Node process and drives it over HTTP from tests. Control
 * calls share one blocking libcurl helper, which posts when given a body, even an empty one, and
 * otherwise sends a GET. Transport failures surface as exceptions, while the meaning of an answer
 * is judged by the calling method.
 */
#include "stand_in.h"

#include "lib/json.h"
#include "test_paths.h"

#include <curl/curl.h>

#include <stdexcept>
#include <vector>

namespace zendrik::test {
namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  // Data can arrive in several pieces, so each is appended. Returning any other count would make
  // libcurl abort the transfer.
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request to the stand-in's control routes, bounded in time.
std::string exchange(const std::string& url, const std::string* post_body) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Bypasses any proxy set in the environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (post_body != nullptr) {
    // libcurl keeps only the pointer, so the body must outlive the transfer. The explicit size
    // lets an empty body through.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  // Cleanup comes before the throw so the handle is released on failure too.
  curl_easy_cleanup(curl);
  if (code != CURLE_OK)
    throw std::runtime_error(std::string("stand-in: ") + curl_easy_strerror(code));
  return body;
}

// The stand-in's switches for its HTTPS listener.
std::vector<std::string> tls_args(const std::optional<StandInTls>& tls) {
  if (!tls) return {};
  return {"--https-cert", tls->cert_file, "--https-key", tls->key_file};
}

}  // namespace

ZendrikIdStandIn::ZendrikIdStandIn() : ZendrikIdStandIn(std::nullopt) {}

ZendrikIdStandIn::ZendrikIdStandIn(std::optional<StandInTls> tls)
    : node_(source_dir() / "stand-ins" / "zendrik-id" / "server.mjs", tls_args(tls)) {
  // The origin is set only when the server announces an HTTPS listener.
  if (const auto* secure = node_.announced().if_contains("httpsOrigin"))
    https_origin_ = std::string(secure->as_string());
}

void ZendrikIdStandIn::control(const std::string& json) {
  const std::string answer = exchange(url("/__control"), &json);
  if (answer.find("\"ok\":true") == std::string::npos)
    throw std::runtime_error("stand-in refused control: " + answer);
}

void ZendrikIdStandIn::reset() {
  const std::string empty;
  exchange(url("/__reset"), &empty);
}

boost::json::value ZendrikIdStandIn::oauth(const std::string& json) {
  // An empty argument reads the state; anything else is posted.
  auto parsed = parse_json(json.empty() ? exchange(url("/__oauth"), nullptr)
                                        : exchange(url("/__oauth"), &json));
  if (!parsed) throw std::runtime_error("stand-in: /__oauth answered no JSON");
  return *parsed;
}

boost::json::value ZendrikIdStandIn::requests() {
  auto parsed = parse_json(exchange(url("/__requests"), nullptr));
  // Unlike oauth, an unparsable answer yields null here.
  return parsed ? *parsed : boost::json::value();
}

}  // namespace zendrik::test
