#include "runtime_manager/endpoint.h"

#include <fmt/format.h>

#include "http/url.h"
#include "platform/text.h"

namespace zendrik::runtime_manager {

std::string normalize_runtime_url(const std::optional<std::string>& base_url) {
  std::string url = base_url ? *base_url : std::string(kDefaultBaseUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string runtime_port_from_url(std::string_view text) {
  auto url = http::parse_url(text);
  if (!url) return "8100";
  if (url->has_port() && !url->port().empty()) return std::to_string(url->port_number());
  const std::string_view scheme = url->scheme();
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "8100";
}

bool is_local_url(std::string_view text) {
  auto url = http::parse_url(text);
  if (!url || !http::is_web_scheme(*url)) return false;
  if (auto address = http::host_address(*url)) {
    if (address->is_v4()) return address->bytes[0] == 127;
    return *address == *http::IpAddress::parse("::1");
  }
  return url->host_type() == boost::urls::host_type::name && url->encoded_host() == "localhost";
}

namespace {
std::string_view without_trailing_dots(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}
}  // namespace

std::string with_previous_error(std::string message, std::string_view previous) {
  const std::string_view trimmed = platform::trim(previous);
  if (trimmed.empty()) return message;
  if (without_trailing_dots(message) == without_trailing_dots(trimmed)) return message;
  return fmt::format("{} Последняя ошибка: {}", message, trimmed);
}

}  // namespace zendrik::runtime_manager
