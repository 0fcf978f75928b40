/*
 * Serves one request of a client connection: takes it to GigaChat and brings the answer back in
 * OpenAI form. handle turns away requests without a known path or a key, notes its decisions in a
 * Plan, then sends the request with an access token and tries again after a 401 or a 429. deliver
 * reads the Plan to choose between a whole answer that may be rewritten, a translated stream and a
 * plain copy. Error answers sent to the client count as success for the caller; an error value
 * means the exchange broke off.
 */
#include "giga_proxy/handle.h"

#include "giga_proxy/answer.h"
#include "giga_proxy/debug_log.h"
#include "giga_proxy/request.h"
#include "giga_proxy/retry.h"
#include "giga_proxy/routing.h"
#include "giga_proxy/settings.h"
#include "giga_proxy/stream_translator.h"
#include "giga_proxy/tokens.h"
#include "http/client.h"
#include "http/status.h"
#include "lib/json.h"
#include "loopback_http/cors_headers.h"
#include "loopback_http/hang_up.h"
#include "loopback_http/request.h"
#include "loopback_http/respond.h"
#include "platform/text.h"

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <thread>

namespace zendrik::giga_proxy {
namespace json = boost::json;

namespace {

std::unexpected<std::string> ended(std::string_view why) {
  return std::unexpected(std::string(why));
}

// With duplicate headers the first one wins. The view points into `headers`, so they must stay in
// place while the result is in use.
std::optional<std::string_view> first_header(const loopback_http::Headers& headers,
                                             std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (http::same_name(key, name)) return value;
  }
  return std::nullopt;
}

// The client's key: the value after "Bearer " (case-sensitive), trimmed.
std::optional<std::string> authorization_key(const loopback_http::Headers& headers) {
  auto value = first_header(headers, "authorization");
  if (!value || !value->starts_with("Bearer ")) return std::nullopt;
  // The 7 is the length of "Bearer ". If only spaces follow, the key is empty, which counts as no
  // key and leads to a 401.
  std::string_view key = platform::trim(value->substr(7));
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// How the request travels and how its answer comes back.
struct Plan {
  std::string method, target, scope, key;
  std::optional<std::string> body;  // not sent when empty
  // `streamed` can be true only for a chat body that parsed. `default_base` describes the
  // listener's own upstream, so it stays true when the request itself goes to second_base().
  bool chat = false, model_list = false, streamed = false, default_base = false;
};

[[nodiscard]] std::expected<void, std::string> write(int connection, std::string_view bytes) {
  loopback_http::SocketSink sink(connection);
  if (!sink.write_all(bytes)) return ended("the client went away");
  return {};
}

std::string streamed_head(int status, const loopback_http::Headers& headers) {
  return loopback_http::streamed_answer_head(static_cast<std::uint16_t>(status),
                                             http::reason_phrase(static_cast<unsigned>(status)),
                                             headers);
}

// `original` is sent when `rewritten` is empty. answer_headers is told which of the two applies,
// so headers and body follow the same choice.
[[nodiscard]] std::expected<void, std::string> respond_whole(int connection,
                                                             http::Response& response,
                                                             std::optional<std::string> rewritten,
                                                             const std::string& original) {
  int status = response.status();
  loopback_http::respond(connection, static_cast<std::uint16_t>(status),
                         http::reason_phrase(static_cast<unsigned>(status)),
                         answer_headers(response.headers(), rewritten.has_value()),
                         rewritten ? *rewritten : original);
  return {};
}

// An empty piece marks the end of the answer. One translator serves the whole stream, and finish()
// must come after the last piece; when a read or write fails, the function returns without calling
// it.
[[nodiscard]] std::expected<void, std::string> translate_stream(int connection,
                                                                http::Response& response) {
  StreamTranslator translator;
  while (true) {
    auto piece = response.read(kPieceBytes);
    if (!piece) return ended(piece.error().text);
    if (piece->empty()) break;
    auto out = translator.feed(*piece);
    debug_log("chunk", out.text);
    if (!out.bytes.empty()) {
      if (auto written = write(connection, out.bytes); !written) return written;
    }
  }
  std::string last = translator.finish();
  if (!last.empty()) return write(connection, last);
  return {};
}

// Also carries unsuccessful chat answers, whose bodies reach the client as GigaChat sent them.
[[nodiscard]] std::expected<void, std::string> copy_stream(int connection,
                                                           http::Response& response) {
  while (true) {
    auto piece = response.read(kPieceBytes);
    if (!piece) return ended(piece.error().text);
    if (piece->empty()) return {};
    if (auto written = write(connection, *piece); !written) return written;
  }
}

// Step 5: GigaChat's answer to the client.
[[nodiscard]] std::expected<void, std::string> deliver(int connection, const Plan& plan,
                                                       http::Response& response) {
  int status = response.status();
  bool success = is_success(status);
  if (plan.model_list && success && plan.default_base && plan.scope == kPersonalScope) {
    auto body = response.read_up_to(SIZE_MAX);
    if (!body) return ended(body.error().text);
    return respond_whole(connection, response, with_ultra_model(*body), *body);
  }
  if (plan.chat && !plan.streamed && success) {
    auto body = response.read_up_to(SIZE_MAX);
    if (!body) return ended(body.error().text);
    std::optional<std::string> rewritten;
    // A body that is not JSON leaves `rewritten` empty and reaches the client as received.
    if (auto answer = parse_json(*body)) {
      std::uint64_t counter = 0;
      ContentFilter filter;
      translate_choices(*answer, "message", counter, filter);
      rewritten = to_json(*answer);
    }
    return respond_whole(connection, response, std::move(rewritten), *body);
  }
  bool translated = plan.chat && plan.streamed && success;
  // Once this head is out the status is fixed, so a later read error ends the stream with an error
  // value and cannot become a 502 answer.
  if (auto written =
          write(connection, streamed_head(status, answer_headers(response.headers(), translated)));
      !written) {
    return written;
  }
  return translated ? translate_stream(connection, response) : copy_stream(connection, response);
}

}  // namespace

// The body has the form {"error":{"message":"…"}}. The CORS headers let a page in a browser read
// the error too.
void error_answer(int connection, std::uint16_t status, std::string_view reason,
                  std::string_view message) {
  loopback_http::Headers headers = loopback_http::cors_headers();
  headers.emplace_back("Content-Type", "application/json");
  json::object error{{"message", message}};
  loopback_http::respond(connection, status, reason, headers,
                         to_sorted_json(json::object{{"error", std::move(error)}}));
}

[[nodiscard]] std::expected<void, std::string> handle(int connection, const std::string& upstream,
                                                      const http::Client& client,
                                                      TokenCache& tokens) {
  auto request =
      loopback_http::read_request(connection, loopback_http::Limits{.idle = kRequestReadIdle});
  if (!request) return std::unexpected(request.error());

  // Browsers send this preflight without the Authorization header, so it has to be answered before
  // the key is checked.
  if (request->method == "OPTIONS") {
    auto requested = first_header(request->headers, "access-control-request-headers");
    loopback_http::respond(connection, 204, "No Content", loopback_http::cors_headers(requested),
                           "");
    return {};
  }

  auto path = parse_proxy_path(request->path);
  if (!path) {
    error_answer(connection, 404, "Not Found", kNoSuchPathText);
    return {};
  }
  auto key = authorization_key(request->headers);
  if (!key) {
    error_answer(connection, 401, "Unauthorized", kNoKeyText);
    return {};
  }

  Plan plan;
  plan.method = request->method;
  plan.scope = path->scope;
  plan.key = std::move(*key);
  plan.chat = request->method == "POST" && path->route == "chat/completions";
  plan.model_list = request->method == "GET" && path->route == "models";
  plan.default_base = upstream == default_base();

  std::string base = upstream;
  std::optional<json::value> chat_body;
  if (plan.chat) {
    // Text that does not parse leaves chat_body empty: the body is forwarded as received, and a
    // successful answer is still treated as a whole chat answer, because `streamed` stays false.
    if (auto parsed = parse_json(request->body)) chat_body = std::move(*parsed);
    if (plan.default_base && chat_body && names_ultra_model(*chat_body)) base = second_base();
  }
  plan.target = fmt::format("{}/{}", base, path->route);
  if (!path->query.empty()) plan.target += fmt::format("?{}", path->query);

  if (chat_body) {
    // Only the JSON value true asks for a stream; 1 or "true" does not. This flag and the base are
    // settled first because the move below gives the body away.
    plan.streamed = chat_body->is_object() && chat_body->get_object().contains("stream") &&
                    chat_body->get_object().at("stream") == json::value(true);
    json::value translated = to_giga_request(std::move(*chat_body));
    if (debug_log_enabled()) debug_log("request", pretty_json(translated));
    plan.body = to_json(translated);
  } else if (!request->body.empty()) {
    plan.body = std::move(request->body);
  }
  if (plan.body && plan.body->empty()) plan.body.reset();

  http::Headers headers = upstream_headers(request->headers, "", plan.chat || plan.model_list);
  if (!http::is_token(plan.method)) return ended("invalid method token");
  auto budgeted = first_header(request->headers, "x-zendrik-budgeted");
  RetrySchedule schedule(budgeted && *budgeted == "1");

  // The flags are the `force` values still to try. A 401 on false moves on to true; a 429 puts the
  // same flag back in front, so waiting does not use up the forced try. With the answers 429, 401,
  // 200 the passes run with false, false, true.
  std::deque<bool> force_flags{false, true};
  std::optional<http::Response> answer;
  while (!force_flags.empty()) {
    bool force = force_flags.front();
    force_flags.pop_front();
    auto token = access_token(tokens, client, plan.key, plan.scope, force);
    if (!token) {
      error_answer(connection, 401, "Unauthorized", token.error());
      return {};
    }
    http::Request outgoing{plan.method, plan.target, headers, plan.body};
    // Overwrites the first header with this pass's token, so upstream_headers must keep
    // Authorization in front.
    outgoing.headers.front().second = "Bearer " + *token;
    // A client that hangs up ends GigaChat's transfer at once, also while
    // GigaChat is silent.
    outgoing.cancel = {connection, [connection] { return loopback_http::client_left(connection); }};
    auto response = client.send(outgoing);
    if (!response) {
      error_answer(connection, 502, "Bad Gateway",
                   fmt::format(fmt::runtime(kNoConnectionText), response.error().text));
      return {};
    }
    int status = response->status();
    if (status == 401 && !force) continue;  // dropping the answer aborts its transfer
    if (status == 429) {
      std::optional<std::uint64_t> suggested;
      if (auto value = response->header("retry-after")) suggested = retry_after_seconds(*value);
      if (schedule.used_up()) {
        error_answer(connection, 429, "Too Many Requests", kTooManyRequestsText);
        return {};
      }
      // The refused answer is let go before the sleep, so its transfer is not kept open during the
      // wait.
      auto wait = schedule.next_wait(suggested, retry_unit());
      { auto discarded = std::move(*response); }
      std::this_thread::sleep_for(wait);
      force_flags.push_front(force);
      continue;
    }
    // Other statuses end the loop and go to the client, among them a 500 or a 401 that came
    // despite the forced token.
    answer.emplace(std::move(*response));
    break;
  }
  if (!answer) {
    error_answer(connection, 401, "Unauthorized", kTokenRefusedText);
    return {};
  }
  return deliver(connection, plan, *answer);
}

}  // namespace zendrik::giga_proxy
