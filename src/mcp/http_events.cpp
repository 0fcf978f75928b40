#include "mcp/http_events.h"

#include <algorithm>
#include <utility>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "mcp/http_transport.h"
#include "mcp/wire.h"
#include "platform/text.h"

namespace zendrik::mcp {

namespace json = boost::json;

namespace {

// Longest "retry:" value taken as a number; longer ones are ignored.
constexpr std::size_t kMaxRetryDigits = 9;

// The value of a field line "name:value", one leading space dropped; none
// when the line is another field.
std::optional<std::string_view> field_value(std::string_view line, std::string_view name) {
  if (!line.starts_with(name) || line.size() == name.size() || line[name.size()] != ':')
    return std::nullopt;
  std::string_view value = line.substr(name.size() + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  return value;
}

// The message of a trimmed "data:" line, when it holds JSON.
std::optional<json::value> data_message(std::string_view line) {
  if (line.size() < 5 || !line.starts_with("data:")) return std::nullopt;
  auto message = parse_json(platform::trim(line.substr(5)));
  if (!message) return std::nullopt;
  return std::move(*message);
}

// Takes in one trimmed line of the stream; answers the reply when the line
// carries it.
std::optional<json::value> take_line(std::string_view line, const json::value& expected_id,
                                     StreamCursor& cursor, const ServerRequestSink& on_request) {
  if (line.empty()) {
    // An event ends: its id, or the one before, marks where the stream is.
    if (cursor.pending_event_id) cursor.last_event_id = cursor.pending_event_id;
    return std::nullopt;
  }
  if (auto id = field_value(line, "id")) {
    // An id holding NUL is ignored, as event streams define it.
    if (!id->contains('\0')) cursor.pending_event_id = std::string(*id);
    return std::nullopt;
  }
  if (auto retry = field_value(line, "retry")) {
    if (!retry->empty() && retry->size() <= kMaxRetryDigits &&
        std::ranges::all_of(*retry, [](char c) { return c >= '0' && c <= '9'; }))
      cursor.retry = std::chrono::milliseconds(std::stoll(std::string(*retry)));
    return std::nullopt;
  }
  auto message = data_message(line);
  if (!message) return std::nullopt;
  if (is_server_request(*message)) {
    if (on_request) on_request(*message);
    return std::nullopt;
  }
  if (!is_reply(*message, expected_id)) return std::nullopt;
  return std::move(*message);
}

}  // namespace

bool is_reply(const json::value& message, const json::value& expected_id) {
  const auto* object = message.if_object();
  if (object == nullptr || object->contains("method")) return false;
  const auto* id = object->if_contains("id");
  return id != nullptr && *id == expected_id;
}

std::optional<json::value> reply_in_line(std::string_view line, const json::value& expected_id) {
  auto message = data_message(platform::trim(line));
  if (!message || !is_reply(*message, expected_id)) return std::nullopt;
  return std::move(*message);
}

std::string_view line_before(std::string_view text, std::size_t start, std::size_t lf) {
  std::string_view line = text.substr(start, lf - start);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Reads up to the reply so that a server which keeps the stream open after
// it does not hold the request until its time-out. The last line may lack
// its line feed; it is taken in at the stream's end.
[[nodiscard]] std::expected<StreamRead, std::string> read_event_stream(
    http::Response& response, const json::value& expected_id, std::size_t limit,
    StreamCursor& cursor, const ServerRequestSink& on_request) {
  StreamRead read;
  std::size_t line_start = 0;
  auto take = [&](std::string_view raw) -> std::expected<bool, std::string> {
    if (!platform::is_valid_utf8(raw)) return std::unexpected(std::string(kNotUtf8));
    read.reply = take_line(platform::trim(raw), expected_id, cursor, on_request);
    return read.reply.has_value();
  };
  for (;;) {
    auto piece = response.read(limit + 1 - read.text.size());
    if (!piece) return std::unexpected(std::move(piece.error().text));
    if (piece->empty()) break;
    read.text.append(*piece);
    if (read.text.size() > limit) return std::unexpected(std::string(kBodyTooLarge));
    for (std::size_t lf; (lf = read.text.find('\n', line_start)) != std::string::npos;
         line_start = lf + 1) {
      auto replied = take(line_before(read.text, line_start, lf));
      if (!replied) return std::unexpected(std::move(replied.error()));
      if (*replied) return read;
    }
  }
  if (line_start < read.text.size()) {
    auto replied = take(line_before(read.text, line_start, read.text.size()));
    if (!replied) return std::unexpected(std::move(replied.error()));
  }
  return read;
}

}  // namespace zendrik::mcp
