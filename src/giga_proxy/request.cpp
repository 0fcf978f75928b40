/*
 * Rewrites a parsed chat request, tools first and then messages, moving strings and containers out
 * of the old body where it can. to_giga_request drives the work: translate_tools must run while
 * "tool_choice" is still there, and translate_messages indexes the calls by id before it rebuilds
 * the list. A call and its result stand in separate messages, so the index joins them, and the
 * assistant's text is held back until a result comes. Input of an unexpected shape gets a default
 * or is dropped, not reported.
 */
#include "giga_proxy/request.h"

#include "giga_proxy/schema.h"
#include "giga_proxy/white_space.h"
#include "lib/json.h"
#include "platform/text.h"

#include <boost/json/array.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zendrik::giga_proxy {
namespace json = boost::json;

namespace {

// At most this many few-shot examples are sent for "tools_load".
constexpr std::size_t kMaxLoaderExamples = 12;
constexpr std::string_view kExampleMarker = "Например: «";
constexpr std::string_view kExampleEnd = "»";

// Owns copies of the name and arguments, because translate_messages moves messages away while it
// still reads the index.
struct ToolCall {
  std::string name;
  json::object arguments;
};

using ToolCallIndex = std::unordered_map<std::string, ToolCall>;

// Null means either that `value` is not an object or that the key is missing. It takes a
// reference, so a chained lookup must test the outer pointer first.
const json::value* member(const json::value& value, std::string_view key) {
  const json::object* object = value.if_object();
  return object ? object->if_contains(key) : nullptr;
}

// A message's text without copying it when "content" is a string; the
// text parts of a content array are joined into `joined`.
std::string_view text_view(const json::value* content, std::string& joined) {
  if (!content) return {};
  if (const json::string* text = content->if_string()) return *text;
  const json::array* parts = content->if_array();
  if (!parts) return {};
  bool first = true;
  for (const json::value& part : *parts) {
    const json::value* text = member(part, "text");
    if (!text || !text->is_string()) continue;
    // The flag decides on the separator, not whether `joined` is empty: the parts "" and "a" give
    // a line feed followed by "a".
    if (!first) joined.push_back('\n');
    first = false;
    joined.append(text->get_string());
  }
  // The view points into the caller's string, which must outlive it and be empty on entry.
  return joined;
}

// Reads one list line: "- files Например: «read a file»" gives {"request":"read a
// file","params":{"server":"files"}}. A line without the dash, a first word or both markers gives
// nothing.
std::optional<json::object> example_from_line(std::string_view line) {
  if (!line.starts_with("- ")) return std::nullopt;
  const std::string_view rest = line.substr(2);
  std::string_view word = platform::trim_start(rest);
  if (word.empty()) return std::nullopt;
  word = word.substr(0, find_white_space(word));
  const std::size_t marker = rest.find(kExampleMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  // Sizes count UTF-8 bytes, as find does, so the quoted text starts right after the marker's last
  // byte.
  const std::size_t start = marker + kExampleMarker.size();
  const std::size_t end = rest.find(kExampleEnd, start);
  if (end == std::string_view::npos) return std::nullopt;
  json::object example;
  example["request"] = rest.substr(start, end - start);
  json::object params;
  params["server"] = word;
  example["params"] = std::move(params);
  return example;
}

// One element of "functions", built from a tool's "function" value, which
// the caller hands over.
json::object function_description(json::value& function) {
  json::object description(4);
  // The examples are read first, because the description they come from is moved away below.
  std::vector<json::object> examples = loader_examples(function);
  json::object* given = function.if_object();
  json::value* name = given ? given->if_contains("name") : nullptr;
  description["name"] = name ? std::move(*name) : json::value(nullptr);
  if (json::value* text = given ? given->if_contains("description") : nullptr) {
    description["description"] = std::move(*text);
  }
  json::value parameters = json::object();
  if (json::value* schema = given ? given->if_contains("parameters") : nullptr) {
    parameters = std::move(*schema);
  }
  // Missing or non-object parameters end up as {"type":"object","properties":{}}, so a function
  // without arguments still has an object schema.
  reduce_parameters_in_place(parameters);
  description["parameters"] = std::move(parameters);
  if (!examples.empty()) {
    json::array list;
    for (json::object& example : examples) list.push_back(std::move(example));
    description["few_shot_examples"] = std::move(list);
  }
  return description;
}

// Reduces "tool_choice" to "none", a named function or "auto".
// {"type":"function","function":{"name":"f"}} becomes {"name":"f"}, while an unlisted string such
// as "required" becomes "auto".
json::value function_call_choice(const json::value* tool_choice) {
  if (!tool_choice) return "auto";
  if (tool_choice->is_string() && tool_choice->get_string() == "none") return "none";
  if (const json::value* function = member(*tool_choice, "function")) {
    if (const json::value* name = member(*function, "name")) {
      json::object choice;
      choice["name"] = *name;
      return choice;
    }
  }
  return "auto";
}

void translate_tools(json::object& body) {
  auto it = body.find("tools");
  if (it == body.end()) return;
  // The member is taken out before its shape is checked, so "tools" disappears from the body even
  // when it is not an array or yields no functions.
  json::value tools = std::move(it->value());
  body.erase(it);
  if (!tools.is_array()) return;
  json::array functions;
  for (json::value& tool : tools.get_array()) {
    json::object* object = tool.if_object();
    if (json::value* function = object ? object->if_contains("function") : nullptr) {
      functions.push_back(function_description(*function));
    }
  }
  if (functions.empty()) return;
  // The choice is a copy made before the inserts below, which may move the body's table and leave
  // pointers into it dangling.
  json::value choice = function_call_choice(body.if_contains("tool_choice"));
  body["functions"] = std::move(functions);
  body["function_call"] = std::move(choice);
  json::object ranker;
  ranker["enabled"] = false;
  body["function_ranker"] = std::move(ranker);
}

// Each numeric kind needs its own test because the getters are specific to a kind. Anything else,
// such as the string "0", counts as not matching, and to_giga_request then keeps it.
bool is_non_positive_number(const json::value& value) {
  switch (value.kind()) {
    case json::kind::int64: return value.get_int64() <= 0;
    case json::kind::uint64: return value.get_uint64() == 0;
    case json::kind::double_: return value.get_double() <= 0.0;
    default: return false;
  }
}

// Brings arguments to an object: an object is copied, a string holding a JSON object is parsed,
// and a blank string gives {}. Other text is kept under "input", so both "ls -la" and the valid
// but non-object "[1]" are wrapped whole.
json::object call_arguments(const json::value* arguments) {
  if (!arguments) return {};
  if (const json::object* object = arguments->if_object()) return *object;
  const json::string* text = arguments->if_string();
  if (!text) return {};
  if (auto parsed = parse_json(*text); parsed && parsed->is_object()) {
    return std::move(parsed->get_object());
  }
  if (platform::is_blank(*text)) return {};
  json::object wrapped;
  wrapped["input"] = *text;
  return wrapped;
}

// An empty array counts as no calls, so such an assistant message is sent as plain text and not
// held back for results.
const json::array* tool_calls_of(const json::value& message) {
  const json::value* calls = member(message, "tool_calls");
  const json::array* array = calls ? calls->if_array() : nullptr;
  return array && !array->empty() ? array : nullptr;
}

// Covers the whole list before any message is translated, since the calls' members are dropped or
// moved during translation. When an id repeats, the last call wins.
ToolCallIndex index_tool_calls(const json::array& messages) {
  ToolCallIndex index;
  for (const json::value& message : messages) {
    const json::array* calls = tool_calls_of(message);
    if (!calls) continue;
    for (const json::value& call : *calls) {
      const json::value* id = member(call, "id");
      const json::value* function = member(call, "function");
      const json::value* name = function ? member(*function, "name") : nullptr;
      // A call without a string id is filed under the empty key, the same key translate_messages
      // looks up for a result without a string "tool_call_id".
      index[id && id->is_string() ? std::string(id->get_string()) : std::string()] = ToolCall{
          name && name->is_string() ? std::string(name->get_string()) : std::string("tool"),
          call_arguments(function ? member(*function, "arguments") : nullptr)};
    }
  }
  return index;
}

// The capacity of three leaves room for the "function_call" that translate_messages adds to an
// assistant message.
json::object text_message(std::string_view role, std::string_view content) {
  json::object message(3);
  message["role"] = role;
  message["content"] = content;
  return message;
}

// Turns a handed-over message into a text message with the given role,
// keeping its content string and dropping every other member.
json::value reuse_as_text_message(json::value& message, std::string_view role,
                                  std::string_view text) {
  json::object* object = message.if_object();
  if (!object) return text_message(role, text);
  json::value* content = object->if_contains("content");
  // A string content stays untouched because `text` may be a view into it. Otherwise `text` is the
  // joined parts or empty, and replaces the old value.
  if (!content || !content->is_string()) (*object)["content"] = text;
  (*object)["role"] = role;
  for (auto it = object->begin(); it != object->end();) {
    const std::string_view key = it->key();
    // erase fills the gap with another member and returns its position, so the iterator must not
    // advance after an erase.
    it = key == "role" || key == "content" ? it + 1 : object->erase(it);
  }
  return std::move(message);
}

// A tool result is sent as it is when it is a JSON array or object, and
// otherwise wrapped as {"result": text}.
std::string result_content(std::string_view text) {
  // The first character is checked before parsing, so plain text costs no parse. The text 42 is
  // valid JSON but is still wrapped, and so is text that starts with "{" but does not parse.
  const std::string_view start = platform::trim_start(text);
  if (start.starts_with('{') || start.starts_with('[')) {
    if (auto parsed = parse_json(text); parsed && (parsed->is_object() || parsed->is_array())) {
      return std::string(text);
    }
  }
  json::object wrapped;
  wrapped["result"] = text;
  return to_json(wrapped);
}

// Each output message carries one call, so an assistant message "Looking" with calls a and b,
// followed by their results, becomes four: "Looking" with call a, result a, an empty text with
// call b, result b. The order follows the results, not the calls, and the input messages are used
// up.
json::array translate_messages(json::array& messages) {
  const ToolCallIndex index = index_tool_calls(messages);
  std::vector<std::string> system_texts;
  std::string pending;  // assistant text waiting for its calls' results
  json::array out;
  out.reserve(messages.size() + 1);
  // Sends held text as an ordinary assistant message when no result came for it; the calls
  // themselves are then left out.
  auto flush_pending = [&] {
    if (pending.empty()) return;
    out.push_back(text_message("assistant", pending));
    pending.clear();
  };

  for (json::value& message : messages) {
    const json::value* given_role = member(message, "role");
    const std::string_view role =
        given_role && given_role->is_string() ? std::string_view(given_role->get_string()) : "user";
    // Declared before `text`, which may view it, and fresh for each message so that parts do not
    // pile up.
    std::string joined_parts;
    const std::string_view text = text_view(member(message, "content"), joined_parts);

    // System texts are only collected here and do not flush pending text, so one between a call
    // and its result does not separate them.
    if (role == "system" || role == "developer") {
      if (!platform::is_blank(text)) system_texts.emplace_back(text);
    } else if (role == "assistant" && tool_calls_of(message)) {
      pending = text;  // the calls are written when their results arrive
    } else if (role == "tool") {
      const json::value* id = member(message, "tool_call_id");
      const auto found =
          index.find(id && id->is_string() ? std::string(id->get_string()) : std::string());
      // A result whose id matches no call still gets a call before it, named "tool" with empty
      // arguments. The local must outlive the reference bound to it below.
      const ToolCall unknown{"tool", {}};
      const ToolCall& call = found != index.end() ? found->second : unknown;
      json::object function_call(2);
      function_call["name"] = call.name;
      function_call["arguments"] = call.arguments;
      json::object call_message = text_message("assistant", pending);
      call_message["function_call"] = std::move(function_call);
      out.push_back(std::move(call_message));
      // The text belongs to the first result only; further results of the same message get an
      // empty content.
      pending.clear();
      json::object result(3);
      result["role"] = "function";
      result["name"] = call.name;
      result["content"] = result_content(text);
      out.push_back(std::move(result));
    } else {
      // Held text must go out first, or it would land after a message that followed it.
      flush_pending();
      out.push_back(
          reuse_as_text_message(message, role == "assistant" ? "assistant" : "user", text));
    }
  }
  flush_pending();

  // System texts from anywhere in the conversation move to the front in their order, with a blank
  // line between them. When all were blank, no system message is added.
  if (!system_texts.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < system_texts.size(); ++i) {
      if (i > 0) joined += "\n\n";
      joined += system_texts[i];
    }
    out.insert(out.begin(), text_message("system", joined));
  }
  return out;
}

}  // namespace

// Returns a copy because the view may point into the local `joined`.
std::string text_of(const json::value* content) {
  std::string joined;
  return std::string(text_view(content, joined));
}

// Goes through the description line by line; lines that hold no example do not count towards the
// limit.
std::vector<json::object> loader_examples(const json::value& function) {
  std::vector<json::object> examples;
  const json::value* name = member(function, "name");
  if (!name || !name->is_string() || name->get_string() != "tools_load") return examples;
  const json::value* description = member(function, "description");
  std::string_view text =
      description && description->is_string() ? std::string_view(description->get_string()) : "";
  while (examples.size() < kMaxLoaderExamples) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto example = example_from_line(line)) examples.push_back(std::move(*example));
    // The last line has no line feed, so the loop ends only after that line has been read.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return examples;
}

// "tool_choice" is erased after translate_tools has read it, and it goes even when there are no
// tools.
json::value to_giga_request(json::value body) {
  json::object* object = body.if_object();
  if (!object) return body;
  translate_tools(*object);
  object->erase("tool_choice");
  object->erase("parallel_tool_calls");
  object->erase("stream_options");
  if (const json::value* temperature = object->if_contains("temperature");
      temperature && is_non_positive_number(*temperature)) {
    object->erase("temperature");
  }
  auto it = object->find("messages");
  if (it == object->end()) return body;
  json::value messages = std::move(it->value());
  object->erase(it);
  // The old member is already gone, so a "messages" that is not an array is left out of the
  // result.
  if (messages.is_array()) (*object)["messages"] = translate_messages(messages.get_array());
  return body;
}

}  // namespace zendrik::giga_proxy
