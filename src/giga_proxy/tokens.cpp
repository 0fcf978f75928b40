/*
 * Obtains access tokens and reuses them until shortly before they expire. access_token() looks up
 * the endpoint address and hands TokenCache::get() a callback; on a miss or a forced call it runs
 * fetch_token(), which posts the request and passes the reply to read_token_answer(). Failures
 * travel back as text in std::expected and are not cached, so an older entry stays as it was. The
 * cache map is touched only under its mutex.
 */
#include "giga_proxy/tokens.h"

#include "giga_proxy/settings.h"
#include "http/client.h"
#include "lib/json.h"
#include "platform/base64.h"
#include "platform/text.h"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <boost/json/object.hpp>

#include <array>
#include <random>

namespace zendrik::giga_proxy {
namespace json = boost::json;

namespace {

std::array<unsigned char, 16> random_bytes() {
  std::array<unsigned char, 16> bytes{};
  // RAND_bytes returns 1 only on success; otherwise all 16 bytes are overwritten, each with the
  // low 8 bits of one draw.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The kernel's generator behind random_device is a CSPRNG too.
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  return bytes;
}

// Gives an empty string when the answer is not an object, which includes the null that stands for
// an unparsable body.
std::string failure_detail(const json::value& answer) {
  if (const json::object* object = answer.if_object()) {
    if (const json::value* message = object->if_contains("message")) {
      // A message of another kind says nothing, and hides any description.
      return message->is_string() ? std::string(message->get_string()) : std::string();
    }
    if (const json::value* description = object->if_contains("error_description")) {
      if (description->is_string()) return std::string(description->get_string());
    }
  }
  return {};
}

}  // namespace

std::string basic_credentials(std::string_view key) {
  std::string_view credentials = platform::trim(key);
  if (credentials.starts_with("Basic ")) credentials.remove_prefix(6);
  // A second trim is needed because removing the prefix can expose more spaces, as when two of
  // them follow "Basic".
  credentials = platform::trim(credentials);
  // The Base64 alphabet has no ":", so a colon marks a raw pair: "a:b" is sent as "YTpi".
  if (credentials.find(':') != std::string_view::npos) return platform::encode_base64(credentials);
  return std::string(credentials);
}

std::string request_id() {
  auto bytes = random_bytes();
  std::string hex;
  hex.reserve(32);
  for (unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
  // Offsets 12 and 16 are skipped for the fixed digits, which leaves 30 random digits, or 120
  // random bits.
  return fmt::format("{}-{}-4{}-a{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(13, 3),
                     hex.substr(17, 3), hex.substr(20, 12));
}

[[nodiscard]] std::expected<TokenGrant, std::string> read_token_answer(int status,
                                                                       std::string_view body,
                                                                       std::uint64_t now) {
  // An unparsable body becomes null instead of an early error, so a refusal still reports its
  // status.
  json::value answer = parse_json(body).value_or(json::value());
  if (status < 200 || status > 299) {
    std::string detail = failure_detail(answer);
    return std::unexpected(
        fmt::format(fmt::runtime(kKeyRefusedText), status, detail.empty() ? "" : ": " + detail));
  }
  const json::object* object = answer.if_object();
  const json::value* token = object ? object->if_contains("access_token") : nullptr;
  if (token == nullptr || !token->is_string()) return std::unexpected(std::string(kNoTokenText));
  // The expiry starts at `now` plus 30 minutes and stays so if "expires_at" is absent, negative or
  // not an integer.
  TokenGrant grant{std::string(token->get_string()), now + kDefaultTokenLifeMs};
  // Only an integer counts: a double (1.7e12) is no expiry of GigaChat's.
  if (const json::value* expires = object->if_contains("expires_at")) {
    // Boost.JSON parses an integer that fits as int64, so 1700000000000 takes the second branch;
    // uint64 appears only for larger values.
    if (expires->is_uint64()) {
      grant.expires_at = expires->get_uint64();
    } else if (expires->is_int64() && expires->get_int64() >= 0) {
      grant.expires_at = static_cast<std::uint64_t>(expires->get_int64());
    }
  }
  return grant;
}

[[nodiscard]] std::expected<TokenGrant, std::string> fetch_token(const http::Client& client,
                                                                 const std::string& url,
                                                                 std::string_view key,
                                                                 std::string_view scope,
                                                                 Clock clock) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Basic " + basic_credentials(key)},
                     {"RqUID", request_id()},
                     {"Accept", "application/json"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = fmt::format("scope={}", scope);
  auto response = client.send(request);
  if (!response) {
    return std::unexpected(fmt::format(fmt::runtime(kNoConnectionText), response.error().text));
  }
  auto body = response->read_up_to(kMaxTokenAnswerBytes);
  if (!body)
    return std::unexpected(fmt::format(fmt::runtime(kNoConnectionText), body.error().text));
  return read_token_answer(response->status(), *body, clock());
}

[[nodiscard]] std::expected<std::string, std::string> TokenCache::get(std::string_view key,
                                                                      std::string_view scope,
                                                                      bool force,
                                                                      const TokenFetch& fetch) {
  auto entry = std::make_pair(std::string(key), std::string(scope));
  if (!force) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(entry);
    // The margin is added to the clock rather than taken from the unsigned expiry, where a small
    // value would wrap around. With the clock at 1000000, an expiry of 1060000 is fetched anew and
    // 1060001 is reused.
    if (found != entries_.end() && found->second.expires_at > clock_() + kTokenMarginMs) {
      return found->second.token;
    }
  }
  auto grant = fetch(key, scope);
  if (!grant) return std::unexpected(grant.error());
  // Copied before the grant is moved into the map, since `grant->token` is unspecified afterwards.
  std::string token = grant->token;
  {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::move(entry), std::move(*grant));
  }
  return token;
}

[[nodiscard]] std::expected<std::string, std::string> access_token(TokenCache& tokens,
                                                                   const http::Client& client,
                                                                   std::string_view key,
                                                                   std::string_view scope,
                                                                   bool force) {
  std::string url = oauth_url();
  // Capturing by reference works because get() calls the callback before it returns. fetch_token()
  // uses its default clock here, so `tokens` needs a clock with the same epoch and unit as now_ms.
  return tokens.get(key, scope, force, [&](std::string_view k, std::string_view s) {
    return fetch_token(client, url, k, s);
  });
}

}  // namespace zendrik::giga_proxy
