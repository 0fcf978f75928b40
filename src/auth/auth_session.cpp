/*
 * Keeps the refresh token in the credential store and out of the records handed onward. For an
 * ID-service answer, one function copies the harmless-to-share members, another finds the new
 * refresh token in cookies or body, and keep_refresh_token stores it and marks the record with
 * what the interface may know. Stored text is written by encode and read back by decode, which
 * also accepts a bare token. The acceptance test for tokens is shared by decoding and by the
 * search through an answer.
 */
#include "auth/auth_session.h"

#include "auth/base64url.h"
#include "auth/secure_store.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "platform/text.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <limits>

namespace zendrik::auth::auth_session {
namespace {

using boost::json::value;

// A non-negative JSON integer (a double such as 3600.0 or 3600.5 is not one).
std::optional<std::uint64_t> non_negative_integer(const value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  // Boost.JSON parses an integer that fits as int64 and uses uint64 only above that range, so both
  // kinds have to be accepted.
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

std::optional<std::uint64_t> exp_claim(const boost::json::object& record) {
  const auto* token = record.if_contains("access_token");
  if (token == nullptr || !token->is_string()) return std::nullopt;
  const std::string_view text = token->get_string();
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('.', first + 1);
  // For "h.p.s" this is "p"; with a single dot it is everything after that dot.
  const std::string_view segment = text.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  const auto bytes = decode_base64url_trailing_padding(segment);
  if (!bytes) return std::nullopt;
  const auto claims = parse_json(*bytes);
  if (!claims || !claims->is_object()) return std::nullopt;
  return non_negative_integer(claims->get_object().if_contains("exp"));
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 here, where the cast alone would wrap to a huge number.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

// decode compares against these same two strings, so changing one here makes credentials already
// stored unreadable as JSON.
std::string_view protocol_name(RefreshProtocol protocol) {
  return protocol == RefreshProtocol::Email ? "email" : "o_auth";
}

bool is_acceptable_refresh_token(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_' ||
                    c == '~';
    if (!ok) return false;
  }
  return true;
}

[[nodiscard]] std::expected<std::string, std::string> RefreshCredential::encode() const {
  boost::json::object object;
  object["token"] = token;
  object["protocol"] = protocol_name(protocol);
  return to_json(object);
}

std::optional<RefreshCredential> RefreshCredential::decode(std::string_view secret) {
  if (auto parsed = parse_json(secret)) {
    // JSON that is not a whole credential falls through to the bare-token
    // reading, as a secret that does not parse does.
    if (const auto* object = parsed->if_object()) {
      const auto* token = object->if_contains("token");
      const auto* protocol = object->if_contains("protocol");
      std::optional<RefreshProtocol> kind;
      if (protocol != nullptr && protocol->is_string()) {
        if (protocol->get_string() == "o_auth") kind = RefreshProtocol::OAuth;
        if (protocol->get_string() == "email") kind = RefreshProtocol::Email;
      }
      // A complete credential is final: if its token is not acceptable the result is nothing, with
      // no second try as a bare token.
      if (token != nullptr && token->is_string() && kind) {
        std::string text(token->get_string());
        if (!is_acceptable_refresh_token(text)) return std::nullopt;
        return RefreshCredential{std::move(text), *kind};
      }
    }
  }
  // A bare token of digits such as 12345 is valid JSON but no object, and is accepted here. The
  // text of a JSON object never is, because "{" is outside the accepted characters.
  if (is_acceptable_refresh_token(secret)) {
    return RefreshCredential{std::string(secret), RefreshProtocol::OAuth};
  }
  return std::nullopt;
}

void stamp_access_expiry(value& token_record, std::uint64_t now) {
  auto* record = token_record.if_object();
  if (record == nullptr) return;
  if (auto expires_in = non_negative_integer(record->if_contains("expires_in"))) {
    // Comparing with max - now avoids the overflow that testing the sum would suffer. With now
    // 1000 and expires_in 3600 the stamp is 4600; a sum beyond the range becomes max.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    (*record)["expires_at"] = *expires_in > max - now ? max : now + *expires_in;
    return;
  }
  if (auto exp = exp_claim(*record)) (*record)["expires_at"] = *exp;
}

[[nodiscard]] std::expected<void, std::string> keep_refresh_token(
    value& token_record, RefreshProtocol protocol, std::optional<std::string> refresh_token) {
  // A global key: its entry is the key itself, whatever account is remembered.
  auto entry = raw_keyring_entry(kRefreshTokenKey);
  // The entry is opened before the record is touched, so a failure here leaves the record whole.
  if (!entry) return std::unexpected(entry.error());

  std::optional<std::string> from_answer;
  if (auto* record = token_record.if_object()) {
    if (auto* found = record->if_contains("refresh_token")) {
      if (found->is_string() && !platform::is_blank(found->get_string()))
        from_answer = std::string(found->get_string());
      // The member goes whatever its type, and before the store is written, so even a failed write
      // leaves no refresh token in the record.
      record->erase("refresh_token");
    }
  }
  // A token passed in wins over the record's own, which is removed all the same.
  std::optional<std::string> keep = refresh_token ? std::move(refresh_token) : from_answer;

  bool refreshable = false;
  // Removing the old entry keeps an earlier sign-in's token from being used with this record. A
  // failed removal does not fail the call.
  if (!keep) {
    (void)entry->remove();
  } else {
    auto encoded = RefreshCredential{std::move(*keep), protocol}.encode();
    if (!encoded) return std::unexpected(tagged_error("system", encoded.error()));
    auto written = entry->write(*encoded);
    if (!written) return std::unexpected(tagged_error("system", written.error()));
    refreshable = true;
  }
  // Reached only after a successful write or with no token to keep, so true means that the
  // credential was stored.
  if (auto* record = token_record.if_object()) (*record)["refreshable"] = refreshable;
  stamp_access_expiry(token_record, now_seconds());
  return {};
}

// A "refresh_token" in the answer is not copied, so it has to be taken from the answer itself with
// response_refresh_token.
value email_access_token(const value& answer) {
  boost::json::object record;
  if (const auto* object = answer.if_object()) {
    for (std::string_view name :
         {"access_token", "session_id", "mfa_verified", "expires_at", "expires_in", "token_type"}) {
      if (const auto* member = object->if_contains(name)) record[name] = *member;
    }
  }
  return record;
}

std::optional<std::string> response_refresh_token(const http::Headers& headers, const value& body) {
  std::optional<std::string> candidate;
  for (const auto& [name, raw] : headers) {
    if (!http::same_name(name, "Set-Cookie")) continue;
    bool visible = true;
    for (char c : raw) {
      if (!(c == '\t' || (c >= ' ' && c <= '~'))) visible = false;
    }
    if (!visible) continue;
    std::string_view pair = raw;
    // Attributes are cut off first: "zendrik_refresh=abc; Path=/" leaves "zendrik_refresh=abc".
    // The split is at the first "=", so a token may itself contain "=".
    pair = pair.substr(0, pair.find(';'));
    pair = platform::trim(pair);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (pair.substr(0, equals) != kRefreshCookieName) continue;
    const std::string_view token = pair.substr(equals + 1);
    // Skipping without clearing the candidate means that a later cookie with an empty or malformed
    // value does not displace an earlier good one.
    if (!is_acceptable_refresh_token(token)) continue;
    candidate = std::string(token);
  }
  if (candidate) return candidate;
  if (const auto* object = body.if_object()) {
    if (const auto* token = object->if_contains("refresh_token");
        token != nullptr && token->is_string() && is_acceptable_refresh_token(token->get_string()))
      return std::string(token->get_string());
  }
  return std::nullopt;
}

bool refresh_rejected(RefreshProtocol protocol, const value& body) {
  // Stays empty when "error" is absent or not a string, and an empty text matches none of the
  // cases below.
  std::string_view error;
  if (const auto* object = body.if_object()) {
    if (const auto* member = object->if_contains("error"); member != nullptr && member->is_string())
      error = member->get_string();
  }
  if (protocol == RefreshProtocol::OAuth) return error == "invalid_grant";
  for (std::string_view part :
       {"refresh token not found or expired", "invalid refresh token format",
        "refresh session unavailable; sign in again", "refresh cookie отсутствует"}) {
    if (error.find(part) != std::string_view::npos) return true;
  }
  // These are compared whole because they are short: as a substring, "not found" would also match
  // an unrelated text such as "route not found" and end the session.
  for (std::string_view whole :
       {"not found", "user inactive", "account inactive", "user not approved"}) {
    if (error == whole) return true;
  }
  return false;
}

}  // namespace zendrik::auth::auth_session
