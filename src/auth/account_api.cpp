/*
 * Turns one call from the interface into one authorized HTTP request and brings back the answer's
 * JSON or an error text. The argument reader fills the payload by way of a private twin record.
 * The request function then tests for a token, normalizes method and path, and puts exactly those
 * normalized values to the allow-list; a client is built only after that, so a refused call costs
 * no connection. The same normalized values go into the request, so what was checked is what is
 * sent.
 */
#include "auth/account_api.h"

#include "auth/account_api_policy.h"
#include "auth/api_error.h"
#include "auth/json_exchange.h"
#include "auth/provider_config.h"
#include "auth/tokens.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "platform/text.h"

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include <tuple>

namespace zendrik {
namespace {

// The fields as the generic record reader reads them.
struct AccountApiFields {
  static constexpr std::string_view kRecordName = "AccountApiPayload";
  std::optional<Json> token;
  std::optional<std::string> method;
  std::optional<std::string> path;
  std::optional<Json> body;
  static constexpr auto record_fields() {
    return std::tuple{
        field("token", &AccountApiFields::token), field("method", &AccountApiFields::method),
        field("path", &AccountApiFields::path), field("body", &AccountApiFields::body)};
  }
};

constexpr std::string_view kExpected = "expected struct AccountApiPayload";

}  // namespace

[[nodiscard]] std::expected<auth::AccountApiPayload, std::string>
JsonType<auth::AccountApiPayload>::read(const Json& v) {
  if (!v.is_object() && !v.is_array())
    return std::unexpected(fmt::format("invalid type: {}, {}", json_kind_name(v), kExpected));
  // The detour through AccountApiFields is needed because JsonType of the payload is this very
  // reader, and asking it again would recurse.
  auto fields = JsonType<AccountApiFields>::read(v);
  if (!fields) return std::unexpected(fmt::format("{}; {}", fields.error(), kExpected));
  // Aggregate initialization goes by position, so this order must follow the payload's
  // declaration.
  return auth::AccountApiPayload{std::move(fields->token), std::move(fields->method),
                                 std::move(fields->path), std::move(fields->body)};
}

}  // namespace zendrik

namespace zendrik::auth {

using boost::json::value;

std::string account_api_method(std::string_view method) {
  std::string out(method);
  // A plain range test does not depend on the locale and leaves non-ASCII bytes alone: "gEt"
  // becomes "GET".
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The result is a view into the argument, which must outlive it. "//sessions/ab/" gives
// "sessions/ab", and a path of slashes alone gives an empty view.
std::string_view account_api_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

namespace {

// Empty or blank text: {}; JSON: that value; anything else: {"message": text}.
value answer_value(const std::string& text) {
  if (platform::is_blank(text)) return boost::json::object();
  if (auto parsed = parse_json(text)) return std::move(*parsed);
  return boost::json::object{{"message", text}};
}

}  // namespace

[[nodiscard]] std::expected<value, std::string> account_api_request(
    AccountApiPayload payload, std::shared_ptr<AuthState> state) {
  if (!payload.token) return std::unexpected(std::string(kSignInRequired));
  const std::string method = account_api_method(payload.method.value_or("GET"));
  // value_or yields a temporary string and account_api_path a view into it, so the text is copied
  // within this statement; a kept view would dangle.
  const std::string path(account_api_path(payload.path.value_or("")));
  if (!account_api_policy::allows(method, path))
    return std::unexpected(std::string(kAccountCallRefused));

  // Only the setting or the built-in base: the remote configuration is not
  // asked, so a document cannot redirect account calls elsewhere.
  std::string base = zendrik_id_api_base(state->site_notices, value(nullptr));
  while (base.ends_with('/')) base.pop_back();

  auto client = sign_in_client(kAccountApiLimit);
  if (!client) return std::unexpected(std::move(client.error().text));
  http::Request request;
  request.method = method;
  request.url = base + "/auth/" + path;
  request.headers = {{"Authorization", authorization_header("zendrik", *payload.token)},
                     {"Accept", "application/json"}};
  // A POST or PUT without a body still sends an empty object, while a body given with GET or
  // DELETE is ignored.
  if (method == "POST" || method == "PUT") {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = payload.body ? to_json(*payload.body) : std::string("{}");
  }
  auto response = client->send(request);
  if (!response) return std::unexpected(std::move(response.error().text));
  auto bytes = response->read_up_to(kJsonAnswerLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error().text));
  value answer = answer_value(platform::lossy_utf8(*bytes));

  // The status is judged after the body is read because a refusal's JSON may supply the message.
  const int status = response->status();
  if (status >= 200 && status <= 299) return answer;
  return std::unexpected(fmt::format(
      "HTTP {}: {}", status,
      api_error_message(kAccountCallFailed, static_cast<std::uint16_t>(status), answer)));
}

}  // namespace zendrik::auth
