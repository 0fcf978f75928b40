/*
 * Provides the HTTP and text helpers the sign-in requests are built on. A request starts from
 * http(), which takes its settings from http_options(); the answer goes through read_body(), and
 * oauth_error() turns a refusal into a message. secure_url() and canonical_url() both parse an
 * address but settle different questions: whether it may be used, and under which spelling it is
 * known. parse_www_authenticate() scans one header value with the character helpers before it, and
 * bearer_challenge() applies it to a whole response.
 */
#include "mcp/oauth_shared.h"

#include "app_config/identity.h"
#include "http/headers.h"
#include "http/url.h"
#include "lib/json.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>

#include <boost/json/value.hpp>

namespace zendrik::mcp_oauth {

namespace json = boost::json;

std::string user_agent() {
  return fmt::format("Zendrik-Desktop/{}", app_config::kVersion);
}

http::Options http_options() {
  http::Options options;
  options.total_timeout = std::chrono::duration_cast<http::Milliseconds>(kRequestTimeout);
  options.redirects = http::RedirectPolicy::none();
  options.user_agent = user_agent();
  return options;
}

[[nodiscard]] std::expected<http::Client, std::string> http() {
  auto client = http::Client::build(http_options());
  if (!client) return std::unexpected(client.error().text);
  return std::move(*client);
}

[[nodiscard]] std::expected<std::string, std::string> read_body(http::Response& response) {
  auto body = response.read_up_to(kBodyLimit);
  if (!body) return std::unexpected(body.error().text);
  if (!platform::is_valid_utf8(*body)) return std::unexpected(std::string(kNotUtf8));
  return std::move(*body);
}

// The code stays in front, so a caller can recognise it by prefix. A 400 with
// {"error":"invalid_grant"} gives "invalid_grant: HTTP 400"; a 502 with an HTML page gives
// "http_error: HTTP 502".
std::string oauth_error(std::uint16_t status, std::string_view body) {
  const auto parsed = parse_json(body);
  const json::object* object = parsed && parsed->is_object() ? &parsed->get_object() : nullptr;
  auto text_member = [&](std::string_view name) -> std::optional<std::string> {
    if (!object) return std::nullopt;
    const auto* member = object->if_contains(name);
    if (!member || !member->is_string()) return std::nullopt;
    return std::string(member->get_string());
  };
  const auto error = text_member("error").value_or("http_error");
  const auto description = text_member("error_description");
  return fmt::format("{}: {}", error, description ? *description : fmt::format("HTTP {}", status));
}

[[nodiscard]] std::expected<boost::urls::url, std::string> secure_url(std::string_view text) {
  auto url = http::parse_url(text);
  if (!url) return std::unexpected(fmt::format("MCP OAuth: неверный адрес {}", text));
  if (url->scheme() == "https") return std::move(*url);
  if (url->scheme() == "http") {
    const std::string_view host = url->encoded_host();
    // The whole host is compared, so localhost.example is refused, while the port does not matter.
    // An IPv6 host keeps its brackets in encoded_host().
    if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return std::move(*url);
  }
  return std::unexpected(fmt::format("MCP OAuth: адрес {} не использует HTTPS", text));
}

namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> canonical_url(std::string_view address) {
  auto url = http::parse_url(platform::trim(address));
  if (!url) return std::unexpected(fmt::format("MCP OAuth: неверный адрес {}", address));
  url->remove_fragment();
  const auto port = default_port(url->scheme());
  // Only the scheme's own default goes: 443 is dropped from an https address but kept on an http
  // one.
  if (port && url->has_port() && url->port_number() == *port) url->remove_port();
  // With the slash set, an address whose query follows the host directly gets the same text as one
  // with "/" before the query. Without a query the slash is removed again below.
  if (http::is_web_scheme(*url) && url->encoded_path().empty()) url->set_encoded_path("/");
  std::string text(url->buffer());
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

namespace {

// Byte length of the White_Space character at `at`, 0 when it is another.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto decoded = platform::decode_utf8_at(text, at);
  if (!decoded.well_formed || !platform::is_unicode_white_space(decoded.code_point)) return 0;
  return decoded.length;
}

// True when the character that ends just before `at` is White_Space or ",".
bool separator_before(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  if (text[at - 1] == ',') return true;
  // Steps back over at most three continuation bytes to the lead byte, since a UTF-8 character has
  // up to four. The width check then makes sure that the character ends exactly at `at`.
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && platform::is_utf8_continuation(text[start])) --start;
  const auto width = white_space_at(text, start);
  return width != 0 && start + width == at;
}

bool separator_at(std::string_view text, std::size_t at) {
  return at >= text.size() || text[at] == ',' || white_space_at(text, at) != 0;
}

std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (const auto width = white_space_at(text, at)) at += width;
  return at;
}

// The end of a name or token: the first " ", ",", White_Space (or "=" when
// `stop_at_equals`), or the end.
std::size_t word_end(std::string_view text, std::size_t at, bool stop_at_equals) {
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == ',' || (stop_at_equals && c == '=') || white_space_at(text, at) != 0)
      break;
    ++at;
  }
  return at;
}

}  // namespace

std::optional<ChallengeParams> parse_www_authenticate(std::string_view value) {
  // ASCII lowering keeps every byte in its place, so an offset found in `lowered` is valid in
  // `value` too. Parameter values are read from `value` and keep their case.
  const std::string lowered = platform::ascii_lower(value);
  constexpr std::string_view kScheme = "bearer";
  std::size_t found = std::string::npos;
  for (auto at = lowered.find(kScheme); at != std::string::npos;
       at = lowered.find(kScheme, at + 1)) {
    if (separator_before(lowered, at) && separator_at(lowered, at + kScheme.size())) {
      found = at;
      break;
    }
  }
  if (found == std::string::npos) return std::nullopt;

  ChallengeParams params;
  std::size_t at = found + kScheme.size();
  for (;;) {
    while (at < value.size() && (value[at] == ',' || white_space_at(value, at) != 0))
      at += value[at] == ',' ? 1 : white_space_at(value, at);
    if (at >= value.size()) break;
    const std::size_t name_end = word_end(value, at, true);
    std::string name = platform::ascii_lower(value.substr(at, name_end - at));
    at = skip_white_space(value, name_end);
    // A word without "=" ends the list and keeps what was read. In Bearer realm="a", Basic
    // realm="b" the word basic is followed by r, so the second realm does not replace the first.
    if (at >= value.size() || value[at] != '=') break;
    at = skip_white_space(value, at + 1);
    std::string text;
    if (at < value.size() && value[at] == '"') {
      ++at;
      while (at < value.size()) {
        const char c = value[at];
        if (c == '"') {
          ++at;
          break;
        }
        // A backslash takes the next byte as it is, so "a\"b" yields a"b; as the last byte of the
        // value it is kept. Without a closing quote the text runs to the end of the value.
        if (c == '\\' && at + 1 < value.size()) {
          text += value[at + 1];
          at += 2;
          continue;
        }
        text += c;
        ++at;
      }
    } else {
      const std::size_t end = word_end(value, at, false);
      text.assign(value.substr(at, end - at));
      at = end;
    }
    params.insert_or_assign(std::move(name), std::move(text));
  }
  // A lone "Bearer" gets here with an empty map, which differs from nullopt for no challenge.
  return params;
}

std::optional<ChallengeParams> bearer_challenge(const http::Response& answer) {
  for (const auto& [name, value] : answer.headers()) {
    const bool plain =
        std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
    if (!http::same_name(name, "WWW-Authenticate") || !plain) continue;
    if (auto params = parse_www_authenticate(value)) return params;
  }
  return std::nullopt;
}

}  // namespace zendrik::mcp_oauth
