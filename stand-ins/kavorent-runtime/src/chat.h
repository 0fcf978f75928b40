// The stand-in's chat completions, OpenAI-compatible and deterministic:
// - the answer is "echo: " + the last user message's text;
// - with tools offered, a user line "tool:<name> <json>" naming one of them
//   becomes a call of that tool with <json> as its arguments;
// - after a "tool" message the answer is "tool result: " + its content;
// - a last user message "think:<text>" first streams the reasoning
//   "thinking: <text>" as reasoning_content, then answers <text> as above;
// - the answer is cut into tokens at blanks; max_tokens (else the server's
//   own output limit, when it has one) cuts it with the finish reason
//   "length".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace zendrik::runtime_stand_in {

struct ToolCall {
  std::string name;
  std::string arguments;  // JSON text
};

struct ChatReply {
  std::string model;
  bool stream = false;
  std::vector<std::string> reasoning;  // reasoning_content, before the answer
  std::vector<std::string> tokens;     // their concatenation is the answer text
  std::optional<ToolCall> tool_call;
  std::string finish_reason;  // "stop", "length" or "tool_calls"
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
};

// Reads a request body; the error is a message for a 400 answer.
// `own_limit`: the output limit of a request without max_tokens.
std::expected<ChatReply, std::string> plan_reply(
    const boost::json::object& request, const std::string& default_model,
    std::optional<std::uint64_t> own_limit = std::nullopt);

// The answer of a request with "stream" false.
boost::json::object whole_completion(const ChatReply& reply, const std::string& id,
                                     std::int64_t created);
// The server-sent events of a streamed answer: the role chunk, the reasoning
// chunks, the tool call's chunk, the answer's tokens, then the finish. Each
// is "data: …\n\n", the last
// "data: [DONE]\n\n". The last JSON chunk carries the finish reason and usage.
std::vector<std::string> stream_events(const ChatReply& reply, const std::string& id,
                                       std::int64_t created);

// Splits at blanks: each token is a run of blanks and the word after it.
std::vector<std::string> split_tokens(const std::string& text);

}  // namespace zendrik::runtime_stand_in
