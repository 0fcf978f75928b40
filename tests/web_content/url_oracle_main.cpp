// Reads JSON lines {"input": text, "base": text or null} on standard input and
// answers each with a JSON line {"public_url": ..., "source_link": ...}
// (a text, or null when the function refuses). source_link runs with every
// address accepted, so that only the URL reading is compared; public_url
// is asked only without a base. The driver compares the answers with Node's
// URL parser.
#include "http/url.h"
#include "lib/json.h"
#include "web_content/links.h"

#include <boost/json.hpp>

#include <iostream>
#include <string>

namespace {

boost::json::value optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return boost::json::string(*text);
}

}  // namespace

int main() {
  using namespace zendrik;
  const auto every_address = [](const http::IpAddress&) { return true; };
  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = parse_json(line);
    if (!request || !request->is_object()) {
      std::cerr << "not a JSON object: " << line << '\n';
      return 2;
    }
    const auto& object = request->as_object();
    const std::string input(object.at("input").as_string());
    boost::json::object answer;
    std::optional<boost::urls::url> base;
    if (const auto* text = object.if_contains("base"); text && text->is_string()) {
      auto parsed = http::parse_url(std::string_view(text->as_string()));
      if (!parsed) {
        std::cerr << "base is not a URL: " << line << '\n';
        return 2;
      }
      base = std::move(*parsed);
    } else {
      answer["public_url"] = optional_text(web_content::search::public_url(input));
    }
    answer["source_link"] = optional_text(web_content::source_link(
        base ? std::optional<boost::urls::url_view>(*base) : std::nullopt, input, every_address));
    std::cout << to_sorted_json(answer) << '\n';
  }
  return 0;
}
