/*
 * Runs a Node server that plays several web sites on one loopback port and lets tests reach it by
 * host name. The constructor starts it, takes the port it announces and builds the guard that
 * leads names to that port. log() and reset_log() use the server's own routes through the same
 * reader and guard as the tests, and throw when that fails.
 */
#include "web_research/public_sites.h"

#include "lib/json.h"
#include "test_paths.h"
#include "web_research/verification.h"

#include <stdexcept>

namespace zendrik::test {

PublicSites::PublicSites()
    : node_(source_dir() / "stand-ins" / "public-sites" / "server.mjs"),
      port_(static_cast<std::uint16_t>(node_.announced().at("port").to_number<int>())) {
  guard_.resolve =
      [](const std::string& host, std::uint16_t port,
         http::Clock::time_point) -> std::expected<std::vector<http::SocketAddress>, std::string> {
    if (host == "private.test")
      return std::vector{http::SocketAddress{*http::IpAddress::parse("10.0.0.5"), port}};
    if (!host.ends_with(".test")) return std::unexpected(std::string("not a test name"));
    return std::vector{http::SocketAddress{*http::IpAddress::parse("127.0.0.1"), port}};
  };
  guard_.is_public = [](const http::IpAddress& ip) {
    return ip == *http::IpAddress::parse("127.0.0.1");
  };
}

std::string PublicSites::url(std::string_view host, std::string_view path) const {
  return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::vector<PublicSites::Request> PublicSites::log() const {
  // The stand-in's own routes are not logged, so reading the log leaves it as it was.
  auto page = web_research::verification::read(url("log.test", "/__sites/log"), guard_);
  if (!page) throw std::runtime_error("the stand-in's log: " + page.error());
  auto parsed = parse_json(page->body);
  if (!parsed || !parsed->is_array()) throw std::runtime_error("the stand-in's log is no list");
  std::vector<Request> requests;
  for (const auto& entry : parsed->as_array()) {
    const auto& object = entry.as_object();
    // if_string gives null for a value that is not a string, which becomes the empty range; the
    // key itself must be present, or at() throws.
    const auto* range = object.at("range").if_string();
    requests.push_back({std::string(object.at("host").as_string()),
                        std::string(object.at("path").as_string()),
                        range ? std::string(*range) : std::string()});
  }
  return requests;
}

void PublicSites::reset_log() const {
  if (!web_research::verification::read(url("log.test", "/__sites/reset"), guard_))
    throw std::runtime_error("the stand-in's log could not be reset");
}

}  // namespace zendrik::test
