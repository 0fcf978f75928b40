#include "web_research/search_engines.h"

#include "http/url.h"
#include "lib/json.h"
#include "support/loopback_guard.h"
#include "test_paths.h"

#include <fmt/format.h>

#include <stdexcept>

namespace zendrik::test {
namespace {

// One exchange with the stand-in's control routes; the body of a 200.
std::string exchange(std::string_view address, std::string method, std::optional<std::string> body,
                     const public_http::Guard& guard) {
  auto url = http::parse_url(address);
  if (!url) throw std::runtime_error(url.error());
  http::Headers headers = {{"Content-Type", "application/json"}};
  auto response = public_http::request_with_budget(*url, method, headers, body,
                                                   std::chrono::seconds(10), guard);
  if (!response) throw std::runtime_error("the stand-in: " + response.error().text);
  auto text = response->read_up_to(16 * 1024 * 1024);
  if (!text) throw std::runtime_error("the stand-in: " + text.error().text);
  if (response->status() != 200) throw std::runtime_error("the stand-in refused: " + *text);
  return std::move(*text);
}

}  // namespace

SearchEngines::SearchEngines()
    : node_(source_dir() / "stand-ins" / "search-engines" / "server.mjs"),
      port_(static_cast<std::uint16_t>(node_.announced().at("port").to_number<int>())),
      guard_(loopback_guard()) {}

web_research::EngineOrigins SearchEngines::origins() const {
  // The engines share one port, so the host name is what tells their origins apart.
  const auto origin = [&](std::string_view host) {
    return fmt::format("http://{}:{}", host, port_);
  };
  return {origin("html.duckduckgo.test"), origin("lite.duckduckgo.test"), origin("www.bing.test"),
          origin("www.google.test")};
}

std::string SearchEngines::control_url(std::string_view path) const {
  return fmt::format("http://control.test:{}{}", port_, path);
}

void SearchEngines::set_faults(std::string_view table) const {
  (void)exchange(control_url("/__engines"), "POST", std::string(table), guard_);
}

boost::json::array SearchEngines::log() const {
  auto parsed = parse_json(exchange(control_url("/__engines/log"), "GET", std::nullopt, guard_));
  if (!parsed || !parsed->is_array()) throw std::runtime_error("the stand-in's log is no list");
  return std::move(parsed->as_array());
}

}  // namespace zendrik::test
