/*
 * Turns a chat request into a deterministic answer and renders it as one JSON object or as
 * server-sent events. plan_reply validates the request and makes all the decisions, leaving them
 * in a ChatReply. whole_completion and stream_events only format that reply, so both forms carry
 * the same text, finish reason and usage. The caller supplies the id and creation time.
 */
#include "chat.h"

#include <set>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace zendrik::runtime_stand_in {
namespace json = boost::json;

namespace {

// Word counting and token splitting share this definition, which covers four ASCII characters
// only.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A message's text: a string, or the "text" parts of an array joined by
// line feeds; anything else is empty.
std::string content_text(const json::value* content) {
  if (content == nullptr) return {};
  if (content->is_string()) return std::string(content->get_string());
  std::string out;
  if (const json::array* parts = content->if_array()) {
    for (const json::value& part : *parts) {
      const json::object* object = part.if_object();
      const json::value* text = object ? object->if_contains("text") : nullptr;
      if (text == nullptr || !text->is_string()) continue;
      // The separator is added only once there is text, so "a" and "b" give "a\nb" while a leading
      // empty part adds no line feed.
      if (!out.empty()) out.push_back('\n');
      out += text->get_string();
    }
  }
  return out;
}

// Counts the changes from blank to non-blank, so "  hi there " has 2 words and repeated blanks do
// not matter.
std::uint64_t count_words(const std::string& text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (char c : text) {
    if (blank(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

// Malformed entries are skipped rather than reported, and duplicate names collapse in the set. An
// empty result makes requested_tool decline every text.
std::set<std::string> offered_tools(const json::object& request) {
  std::set<std::string> names;
  const json::value* tools = request.if_contains("tools");
  if (tools == nullptr || !tools->is_array()) return names;
  for (const json::value& tool : tools->get_array()) {
    const json::object* object = tool.if_object();
    const json::value* function = object ? object->if_contains("function") : nullptr;
    const json::object* fn = function ? function->if_object() : nullptr;
    const json::value* name = fn ? fn->if_contains("name") : nullptr;
    if (name && name->is_string()) names.emplace(name->get_string());
  }
  return names;
}

// "tool:<name> <json>" with a known name and valid JSON (empty means {}).
std::optional<ToolCall> requested_tool(const std::string& text,
                                       const std::set<std::string>& tools) {
  if (tools.empty() || !text.starts_with("tool:")) return std::nullopt;
  std::string rest = text.substr(5);
  auto space = rest.find(' ');
  // For the text `tool:add {"a":1}` the space is at index 3 of the rest, giving the name "add" and
  // the arguments `{"a":1}`. With no space the whole rest is the name.
  ToolCall call{rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space + 1)};
  while (!call.arguments.empty() && blank(call.arguments.back())) call.arguments.pop_back();
  while (!call.arguments.empty() && blank(call.arguments.front())) call.arguments.erase(0, 1);
  // Declining is not an error: plan_reply then echoes the text like any other message.
  if (!tools.contains(call.name)) return std::nullopt;
  if (call.arguments.empty()) call.arguments = "{}";
  // Parsing here only validates; the arguments go out as the text the user wrote, trimmed of
  // surrounding blanks.
  json::error_code ec;
  (void)json::parse(call.arguments, ec);
  if (ec) return std::nullopt;
  return call;
}

json::object usage(const ChatReply& reply) {
  return {{"prompt_tokens", reply.prompt_tokens},
          {"completion_tokens", reply.completion_tokens},
          {"total_tokens", reply.prompt_tokens + reply.completion_tokens}};
}

// The call's id is made from the completion's, so every answer names its
// call differently, as providers do: a run of several steps never holds
// two calls of one id.
json::array tool_calls(const ToolCall& call, const std::string& completion_id) {
  // The arguments stay a string holding JSON text and are not embedded as an object.
  return {json::object{{"index", 0},
                       {"id", "call_" + completion_id},
                       {"type", "function"},
                       {"function", {{"name", call.name}, {"arguments", call.arguments}}}}};
}

// `finish` is null in every chunk but the last JSON one, which is how a client recognises the end
// of the answer.
json::object chunk(const ChatReply& reply, const std::string& id, std::int64_t created,
                   json::object delta, json::value finish) {
  return {{"id", id},
          {"object", "chat.completion.chunk"},
          {"created", created},
          {"model", reply.model},
          {"choices", json::array{json::object{
                          {"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}}}};
}

// The blank line ends the event. Serialized JSON escapes line feeds inside strings, so a single
// data line always holds the whole object.
std::string event(const json::object& data) {
  return "data: " + json::serialize(data) + "\n\n";
}

}  // namespace

// No character is lost: "echo: hi there" becomes "echo:", " hi" and " there", and joining the
// tokens restores the text. Trailing blanks form a token of their own, and empty text gives none.
std::vector<std::string> split_tokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    while (i < text.size() && blank(text[i])) ++i;
    while (i < text.size() && !blank(text[i])) ++i;
    tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// Picks one of three answers: a tool result, a tool call or an echo. Request errors are returned
// as text before any answer is planned. Only the messages array is required; a missing or
// non-string model falls back to the default.
std::expected<ChatReply, std::string> plan_reply(const json::object& request,
                                                 const std::string& default_model,
                                                 std::optional<std::uint64_t> own_limit) {
  const json::value* messages = request.if_contains("messages");
  if (messages == nullptr || !messages->is_array() || messages->get_array().empty()) {
    return std::unexpected("messages must be a non-empty array");
  }
  ChatReply reply;
  const json::value* model = request.if_contains("model");
  reply.model = model && model->is_string() ? std::string(model->get_string()) : default_model;
  // An explicit null counts as absent, here and for max_tokens.
  if (const json::value* stream = request.if_contains("stream"); stream && !stream->is_null()) {
    if (!stream->is_bool()) return std::unexpected("stream must be a boolean");
    reply.stream = stream->get_bool();
  }
  // The request's max_tokens replaces the server's limit even when it is larger. Zero, negative
  // numbers and fractions are rejected; the unsigned branch takes values too large for a signed
  // 64-bit integer.
  std::optional<std::uint64_t> max_tokens = own_limit;
  if (const json::value* limit = request.if_contains("max_tokens"); limit && !limit->is_null()) {
    if (limit->is_int64() && limit->get_int64() > 0) {
      max_tokens = static_cast<std::uint64_t>(limit->get_int64());
    } else if (limit->is_uint64() && limit->get_uint64() > 0) {
      max_tokens = limit->get_uint64();
    } else {
      return std::unexpected("max_tokens must be a positive integer");
    }
  }

  const json::object* last = nullptr;
  const json::object* last_user = nullptr;
  for (const json::value& message : messages->get_array()) {
    const json::object* object = message.if_object();
    if (object == nullptr) return std::unexpected("every message must be an object");
    // Every message counts towards the prompt, whatever its role.
    reply.prompt_tokens += count_words(content_text(object->if_contains("content")));
    last = object;
    const json::value* role = object->if_contains("role");
    if (role && role->is_string() && role->get_string() == "user") last_user = object;
  }

  // `last` is set by now, because the array was checked to be non-empty and a non-object message
  // has already returned.
  const json::value* last_role = last->if_contains("role");
  std::string text;
  // A closing tool message is answered before the user text is looked at. Otherwise the earlier
  // "tool:" line would trigger the same call again.
  if (last_role && last_role->is_string() && last_role->get_string() == "tool") {
    text = "tool result: " + content_text(last->if_contains("content"));
  } else {
    std::string user = last_user ? content_text(last_user->if_contains("content")) : "";
    // The prefix is removed first, so the remainder can still be a tool call. "think:hi" gives the
    // reasoning "thinking: hi" and the answer "echo: hi". Reasoning tokens are neither limited by
    // max_tokens nor counted in the usage.
    if (user.starts_with("think:")) {
      user.erase(0, 6);
      reply.reasoning = split_tokens("thinking: " + user);
    }
    if (auto call = requested_tool(user, offered_tools(request))) {
      reply.tool_call = std::move(call);
      reply.finish_reason = "tool_calls";
      // A call counts as one completion token and returns before the limit is applied, leaving
      // `tokens` empty.
      reply.completion_tokens = 1;
      return reply;
    }
    text = "echo: " + user;
  }

  reply.tokens = split_tokens(text);
  reply.finish_reason = "stop";
  // "echo: hello there" has 3 tokens, so a limit of 2 leaves "echo: hello" with the reason
  // "length". A limit of exactly 3 cuts nothing and keeps "stop".
  if (max_tokens && reply.tokens.size() > *max_tokens) {
    reply.tokens.resize(static_cast<std::size_t>(*max_tokens));
    reply.finish_reason = "length";
  }
  // Counted after the cut, so usage reports what is really sent.
  reply.completion_tokens = reply.tokens.size();
  return reply;
}

// Joins the planned tokens without separators, as they carry their own blanks. With a tool call
// the content is null, and reasoning_content appears only when there is reasoning.
json::object whole_completion(const ChatReply& reply, const std::string& id, std::int64_t created) {
  json::object message{{"role", "assistant"}};
  if (reply.tool_call) {
    message["content"] = nullptr;
    message["tool_calls"] = tool_calls(*reply.tool_call, id);
  } else {
    std::string text;
    for (const std::string& token : reply.tokens) text += token;
    message["content"] = text;
  }
  if (!reply.reasoning.empty()) {
    std::string thought;
    for (const std::string& token : reply.reasoning) thought += token;
    message["reasoning_content"] = thought;
  }
  return {{"id", id},
          {"object", "chat.completion"},
          {"created", created},
          {"model", reply.model},
          {"choices", json::array{json::object{{"index", 0},
                                               {"message", std::move(message)},
                                               {"finish_reason", reply.finish_reason}}}},
          {"usage", usage(reply)}};
}

// Emits reasoning before the answer. plan_reply fills either the tool call or the tokens, so at
// most one of those two sections produces events.
std::vector<std::string> stream_events(const ChatReply& reply, const std::string& id,
                                       std::int64_t created) {
  std::vector<std::string> events;
  events.push_back(
      event(chunk(reply, id, created, {{"role", "assistant"}, {"content", ""}}, nullptr)));
  for (const std::string& token : reply.reasoning) {
    events.push_back(event(chunk(reply, id, created, {{"reasoning_content", token}}, nullptr)));
  }
  if (reply.tool_call) {
    events.push_back(event(
        chunk(reply, id, created, {{"tool_calls", tool_calls(*reply.tool_call, id)}}, nullptr)));
  }
  for (const std::string& token : reply.tokens) {
    events.push_back(event(chunk(reply, id, created, {{"content", token}}, nullptr)));
  }
  // The closing chunk has an empty delta and is the only one with usage. The [DONE] line after it
  // is not JSON, so clients must compare it as text.
  json::object last = chunk(reply, id, created, {}, json::string(reply.finish_reason));
  last["usage"] = usage(reply);
  events.push_back(event(last));
  events.push_back("data: [DONE]\n\n");
  return events;
}

}  // namespace zendrik::runtime_stand_in
