/*
 * Turns OAuth credentials into stored JSON and back, and talks to the token endpoint. Stored text
 * is parsed, read member by member, and accepted only as a whole. A renewal goes from refresh
 * through token_request, which adds client authentication and sorts failures from usable answers,
 * to apply_tokens, which merges the answer into a copy of the record. Nothing here writes to the
 * store, so the caller must keep the returned record. The functions share no mutable state.
 */
#include "mcp/oauth_tokens.h"

#include "auth/form_encoding.h"
#include "lib/json.h"
#include "mcp/oauth_shared.h"
#include "platform/base64.h"
#include "platform/sha256.h"

#include <fmt/format.h>

#include <boost/json/object.hpp>

#include <chrono>

namespace zendrik::mcp_oauth {

namespace json = boost::json;

// A system clock set before 1970 gives a negative count, which becomes 0 instead of wrapping to a
// huge unsigned number.
std::uint64_t system_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Token keys are therefore 39 characters long: 14 of prefix, the dot and 24 digits. Changing the
// prefix, the cut or the hash makes records stored under the old keys impossible to find.
std::string hashed(std::string_view prefix, std::string_view source) {
  return fmt::format("{}.{}", prefix, platform::sha256_hex(source).substr(0, 24));
}

namespace {

// Removes every trailing slash, so "issuer//" becomes "issuer" and "/" becomes empty. The result
// is a view into the argument and must not outlive its text.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

json::value optional_text(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

// Reads members of one record; any fault marks the whole record unreadable.
class MemberReader {
 public:
  // A value that is not an object fails at once. The null object_ then makes every lookup come
  // back empty, so callers can read all members and test ok() once at the end.
  explicit MemberReader(const json::value& value)
      : object_(value.is_object() ? &value.get_object() : nullptr), ok_(object_ != nullptr) {}

  // Missing, null and non-string members are all faults. An empty string is accepted.
  std::string text(std::string_view name) {
    const auto* member = find(name);
    if (!member || !member->is_string()) {
      ok_ = false;
      return {};
    }
    return std::string(member->get_string());
  }

  // Absent and null mean the same and are no fault, but any other non-string, such as a number,
  // spoils the record.
  std::optional<std::string> optional_text(std::string_view name) {
    const auto* member = find(name);
    if (!member || member->is_null()) return std::nullopt;
    if (!member->is_string()) ok_ = false;
    return member->is_string() ? std::optional<std::string>(member->get_string()) : std::nullopt;
  }

  // Boost.JSON parses integers that fit into int64 as int64 and only larger ones as uint64, so
  // both kinds have to be accepted. With -1 or 2.5 the record fails.
  std::optional<std::uint64_t> optional_unsigned(std::string_view name) {
    const auto* member = find(name);
    if (!member || member->is_null()) return std::nullopt;
    if (member->is_uint64()) return member->get_uint64();
    if (member->is_int64() && member->get_int64() >= 0)
      return static_cast<std::uint64_t>(member->get_int64());
    ok_ = false;
    return std::nullopt;
  }

  const json::value* member(std::string_view name) { return find(name); }
  void fail() { ok_ = false; }
  bool ok() const { return ok_; }

 private:
  const json::value* find(std::string_view name) const {
    return object_ ? object_->if_contains(name) : nullptr;
  }
  const json::object* object_;
  bool ok_;
};

}  // namespace

std::string token_key(std::string_view canonical_server) {
  return hashed(kTokenKeyPrefix, canonical_server);
}

// Dropping the slashes before hashing lets "issuer" and "issuer/" find the same registration.
std::string client_key(std::string_view issuer) {
  return hashed(kClientKeyPrefix, without_trailing_slashes(issuer));
}

json::value to_json_value(const Registration& client) {
  json::object object;
  object["clientId"] = client.client_id;
  object["clientSecret"] = optional_text(client.client_secret);
  object["authMethod"] = client.auth_method;
  object["redirectUri"] = client.redirect_uri;
  return object;
}

// The member names must match those in read_stored_auth. Renaming a required one on either side
// makes existing records unreadable, which looks like being signed out.
json::value to_json_value(const StoredAuth& record) {
  json::object object;
  object["serverUrl"] = record.server_url;
  object["issuer"] = record.issuer;
  object["resource"] = record.resource;
  object["scope"] = optional_text(record.scope);
  object["tokenEndpoint"] = record.token_endpoint;
  object["revocationEndpoint"] = optional_text(record.revocation_endpoint);
  object["client"] = to_json_value(record.client);
  object["accessToken"] = record.access_token;
  object["refreshToken"] = optional_text(record.refresh_token);
  object["expiresAt"] = record.expires_at ? json::value(*record.expires_at) : json::value(nullptr);
  return object;
}

std::string record_text(const Registration& client) {
  return to_json(to_json_value(client));
}
std::string record_text(const StoredAuth& record) {
  return to_json(to_json_value(record));
}

std::optional<Registration> read_registration(const json::value& value) {
  MemberReader reader(value);
  Registration client;
  client.client_id = reader.text("clientId");
  client.client_secret = reader.optional_text("clientSecret");
  client.auth_method = reader.text("authMethod");
  client.redirect_uri = reader.text("redirectUri");
  // The flag is tested once, after all reads, so a half-filled registration is dropped and never
  // returned.
  if (!reader.ok()) return std::nullopt;
  return client;
}

std::optional<StoredAuth> read_stored_auth(const json::value& value) {
  MemberReader reader(value);
  StoredAuth record;
  record.server_url = reader.text("serverUrl");
  record.issuer = reader.text("issuer");
  record.resource = reader.text("resource");
  record.scope = reader.optional_text("scope");
  record.token_endpoint = reader.text("tokenEndpoint");
  record.revocation_endpoint = reader.optional_text("revocationEndpoint");
  const auto* client = reader.member("client");
  // The nested client has its own reader, so its faults must be passed on by hand. A missing or
  // unreadable client fails the whole record, which is also what makes the dereference of
  // registration after the ok() test valid.
  auto registration = client ? read_registration(*client) : std::nullopt;
  if (!registration) reader.fail();
  record.access_token = reader.text("accessToken");
  record.refresh_token = reader.optional_text("refreshToken");
  record.expires_at = reader.optional_unsigned("expiresAt");
  if (!reader.ok()) return std::nullopt;
  record.client = std::move(*registration);
  return record;
}

std::optional<Registration> registration_from_text(std::string_view text) {
  const auto value = parse_json_unique_keys(text);
  return value ? read_registration(*value) : std::nullopt;
}

std::optional<StoredAuth> stored_auth_from_text(std::string_view text) {
  const auto value = parse_json_unique_keys(text);
  return value ? read_stored_auth(*value) : std::nullopt;
}

// Changes the headers or the pairs in place, so it has to be called before the body is serialized.
// A client without a secret adds nothing whatever its method says; with a secret, a method name
// not known here falls through to the form pair.
void authenticate(const Registration& client, http::Headers& headers, FormPairs& pairs) {
  if (!client.client_secret) return;
  if (client.auth_method == "client_secret_basic") {
    const auto credentials = client.client_id + ":" + *client.client_secret;
    headers.emplace_back("Authorization", "Basic " + platform::encode_base64(credentials));
  } else if (client.auth_method != "none") {
    pairs.emplace_back("client_secret", *client.client_secret);
  }
}

[[nodiscard]] std::expected<json::value, std::string> token_request(std::string_view endpoint,
                                                                    const Registration& client,
                                                                    FormPairs pairs) {
  // Sent for every client, including those that also name themselves in the Basic header.
  pairs.emplace_back("client_id", client.client_id);
  auto http_client = http();
  if (!http_client) return std::unexpected(http_client.error());

  http::Request request;
  request.method = "POST";
  request.url = std::string(endpoint);
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  authenticate(client, request.headers, pairs);
  request.body = auth::form_serialize(pairs);

  auto response = http_client->send(request);
  if (!response) return std::unexpected(fmt::format("network: {}", response.error().text));
  auto body = read_body(*response);
  if (!body) return std::unexpected(body.error());
  auto parsed = parse_json(*body);
  // A body that is not JSON becomes null instead of ending the call, so the status still decides
  // the error. An HTML page with status 502 goes to oauth_error, while the same page with 200 ends
  // as invalid_response.
  const json::value answer = parsed ? std::move(*parsed) : json::value(nullptr);

  const int status = response->status();
  // An "error" member makes even a 200 answer a failure, also when an access token stands beside
  // it.
  const bool has_error = answer.is_object() && answer.get_object().contains("error");
  if (status < 200 || status > 299 || has_error)
    return std::unexpected(oauth_error(static_cast<std::uint16_t>(status), *body));
  const auto* access =
      answer.is_object() ? answer.get_object().if_contains("access_token") : nullptr;
  if (access && access->is_string() && !access->get_string().empty()) return answer;
  return std::unexpected(std::string("invalid_response: нет access_token"));
}

// Works on its own copy, so the caller's record stays as it was. For example, "expires_in" 3600 at
// time 1000 gives an expiry of 4600.
StoredAuth apply_tokens(StoredAuth record, const json::value& response, std::uint64_t now_seconds) {
  const json::object* object = response.is_object() ? &response.get_object() : nullptr;
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    const auto* member = object ? object->if_contains(name) : nullptr;
    if (!member || !member->is_string()) return std::nullopt;
    return std::string(member->get_string());
  };
  record.access_token = text("access_token").value_or("");
  // A server may leave the refresh token out of a renewal, in which case the old one remains in
  // use and must not be cleared.
  if (auto refresh_token = text("refresh_token")) record.refresh_token = std::move(refresh_token);
  const auto* expires_in = object ? object->if_contains("expires_in") : nullptr;
  // The old expiry belonged to the replaced access token, so it is dropped even when the answer
  // names no new lifetime.
  record.expires_at.reset();
  std::optional<std::uint64_t> lifetime;
  // Only non-negative integers count. A lifetime sent as the text "3600", a fraction or a negative
  // number leaves the expiry absent.
  if (expires_in && expires_in->is_uint64()) lifetime = expires_in->get_uint64();
  if (expires_in && expires_in->is_int64() && expires_in->get_int64() >= 0)
    lifetime = static_cast<std::uint64_t>(expires_in->get_int64());
  // A lifetime past the end of the counter saturates instead of wrapping.
  if (lifetime)
    record.expires_at = *lifetime > UINT64_MAX - now_seconds ? UINT64_MAX : now_seconds + *lifetime;
  if (auto scope = text("scope")) record.scope = std::move(scope);
  return record;
}

// Without a refresh token this fails before any network traffic. On success the answer may carry a
// new refresh token that replaces the old, so the caller should keep the whole returned record and
// not just the access token.
[[nodiscard]] std::expected<StoredAuth, std::string> refresh(const StoredAuth& record,
                                                             const SecondsClock& clock) {
  if (!record.refresh_token)
    return std::unexpected(std::string("invalid_grant: нет refresh token"));
  auto response = token_request(record.token_endpoint, record.client,
                                {{"grant_type", "refresh_token"},
                                 {"refresh_token", *record.refresh_token},
                                 {"resource", record.resource}});
  if (!response) return std::unexpected(response.error());
  // token_request has already made sure of a non-empty access token, so the empty fallback in
  // apply_tokens is not reached from here.
  return apply_tokens(record, *response, clock());
}

}  // namespace zendrik::mcp_oauth
