// The event stream of a Streamable HTTP response, read as it arrives: the
// "data:" lines that carry JSON-RPC messages, up to the one that replies to
// our request; the server's own requests on the way, handed over to be
// answered at once (a server may wait for that answer before it sends the
// reply); and the "id:" and "retry:" fields, kept so that a stream which
// closes before the reply can be resumed where it ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "http/client.h"

namespace zendrik::mcp {

// Where a stream stood when it ended: the id of its last complete event
// and the reconnection time it asked for, if it named them. Carried from a
// stream to the one that resumes it.
struct StreamCursor {
  std::optional<std::string> last_event_id;
  std::optional<std::chrono::milliseconds> retry;
  // The "id:" field of the event being read; it becomes the last event id
  // when the event is complete (its empty line).
  std::optional<std::string> pending_event_id;
};

struct StreamRead {
  std::string text;
  // The reply, when the stream carried it; reading stops there.
  std::optional<boost::json::value> reply;
};

// Receives each request of the server met on a stream.
using ServerRequestSink = std::function<void(const boost::json::value& request)>;

// Reads `response` as an event stream up to the reply to `expected_id` or
// the stream's end. At most `limit` bytes, valid UTF-8; errors are the
// transport's texts.
[[nodiscard]] std::expected<StreamRead, std::string> read_event_stream(
    http::Response& response, const boost::json::value& expected_id, std::size_t limit,
    StreamCursor& cursor, const ServerRequestSink& on_request);

// The reply to `expected_id` carried by one "data:" line of a stream, if it
// carries it; messages with a "method" never do.
std::optional<boost::json::value> reply_in_line(std::string_view line,
                                                const boost::json::value& expected_id);

// Whether a message replies to `expected_id`.
bool is_reply(const boost::json::value& message, const boost::json::value& expected_id);

// The text of the line of `text` from `start` up to the line feed at `lf`
// (exclusive), without one carriage return before it.
std::string_view line_before(std::string_view text, std::size_t start, std::size_t lf);

}  // namespace zendrik::mcp
