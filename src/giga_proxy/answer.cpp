#include "giga_proxy/answer.h"

#include "lib/json.h"
#include "platform/text.h"

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace zendrik::giga_proxy {
namespace json = boost::json;

namespace {

// The stack arena of one stream line's payload; a typical delta takes
// about half of it.
constexpr std::size_t kLineArenaBytes = 4096;

// An argument string shorter than this keeps its escaped line breaks.
constexpr std::size_t kUnescapeMinBytes = 80;
// ... and so does one with fewer backslash-n sequences than this.
constexpr std::size_t kUnescapeMinBreaks = 3;

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, pos)) {
    out.append(text, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  out.append(text, pos);
  text = std::move(out);
}

// Stage 1 applies to a string whose every double quote is escaped (at
// least two of them) and that does not start with a quote.
bool has_escaped_quotes(std::string_view s) {
  std::size_t quotes = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '"') continue;
    if (i == 0 || s[i - 1] != '\\') return false;
    ++quotes;
  }
  return s.size() >= 2 && quotes >= 2;
}

// Drops every run of backslashes directly before a double quote.
std::string unescape_quotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t backslashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.push_back('"');
      backslashes = 0;
    } else {
      out.append(backslashes, '\\');
      backslashes = 0;
      out.push_back(c);
    }
  }
  out.append(backslashes, '\\');
  return out;
}

// Stage 2 applies to a long one-line string with several escaped line
// breaks.
bool has_escaped_line_breaks(std::string_view s) {
  return s.find('\n') == std::string_view::npos && s.size() >= kUnescapeMinBytes &&
         count_of(s, "\\n") >= kUnescapeMinBreaks;
}

void unescape_line_breaks(std::string& s) {
  replace_all(s, "\\r\\n", "\n");
  replace_all(s, "\\n", "\n");
  replace_all(s, "\\t", "\t");
}

void unescape_in_place(json::value& value) {
  switch (value.kind()) {
    case json::kind::array:
      for (json::value& item : value.get_array()) unescape_in_place(item);
      break;
    case json::kind::object:
      for (json::key_value_pair& member : value.get_object()) unescape_in_place(member.value());
      break;
    case json::kind::string: {
      const std::string_view original = value.get_string();
      const bool quotes = has_escaped_quotes(original);
      if (!quotes && !has_escaped_line_breaks(original)) break;  // the common case
      std::string text = quotes ? unescape_quotes(original) : std::string(original);
      if (has_escaped_line_breaks(text)) unescape_line_breaks(text);
      value = text;
      break;
    }
    default: break;
  }
}

std::string arguments_text(json::value* arguments) {
  if (!arguments) return {};
  if (const json::string* text = arguments->if_string()) {
    auto parsed = parse_json(*text);
    if (!parsed) return std::string(*text);
    return to_json(unescape_arguments(std::move(*parsed)));
  }
  return to_json(unescape_arguments(std::move(*arguments)));
}

// GigaChat's single "function_call" as one OpenAI "tool_calls" element. The
// function call object itself becomes the element's "function" (keeping
// its "name" and turning "arguments" into a string) to spare the copies.
json::object tool_call(json::value& function_call, bool in_delta, std::uint64_t& counter,
                       Clock clock) {
  // In the answer's own storage, so that moving it into the answer moves.
  json::object call(4, function_call.storage());
  if (in_delta) call["index"] = 0;
  json::object* function = function_call.if_object();
  if (!function) {
    function_call = json::object(function_call.storage());
    function = &function_call.get_object();
  }
  if (function->contains("name")) {
    ++counter;
    // "call_giga_<clock in hex>_<counter>", written without a format string.
    char id[64] = "call_giga_";
    char* end = id + 10;
    end = std::to_chars(end, id + sizeof id, clock(), 16).ptr;
    *end++ = '_';
    end = std::to_chars(end, id + sizeof id, counter).ptr;
    call["id"] = std::string_view(id, static_cast<std::size_t>(end - id));
    call["type"] = "function";
  }
  std::string arguments = arguments_text(function->if_contains("arguments"));
  for (auto it = function->begin(); it != function->end();) {
    it = it->key() == "name" ? it + 1 : function->erase(it);
  }
  (*function)["arguments"] = arguments;
  call["function"] = std::move(function_call);
  return call;
}

void translate_message(json::object& message, std::string_view key, std::uint64_t& counter,
                       ContentFilter& state, Clock clock) {
  message.erase("functions_state_id");
  if (auto it = message.find("function_call"); it != message.end()) {
    json::value function_call = std::move(it->value());
    message.erase(it);
    json::array calls(message.storage());
    calls.emplace_back(tool_call(function_call, key == "delta", counter, clock));
    message["tool_calls"] = std::move(calls);
  }
  if (json::value* content = message.if_contains("content"); content && content->is_string()) {
    if (!state.passes_unchanged(content->get_string()))
      *content = state.clean(content->get_string());
  }
}

}  // namespace

std::uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void translate_choices(json::value& answer, std::string_view key, std::uint64_t& counter,
                       ContentFilter& state, Clock clock) {
  json::object* object = answer.if_object();
  json::value* choices = object ? object->if_contains("choices") : nullptr;
  if (!choices || !choices->is_array()) return;
  for (json::value& element : choices->get_array()) {
    json::object* choice = element.if_object();
    if (!choice || choice->empty()) continue;
    json::object* message = nullptr;
    if (json::value* given = choice->if_contains(key)) message = given->if_object();
    if (message) translate_message(*message, key, counter, state, clock);

    json::value* finish_reason = choice->if_contains("finish_reason");
    if (!finish_reason || finish_reason->is_null()) continue;
    // The answer ends: release what the text state still holds back.
    std::string flushed = state.finish();
    if (!flushed.empty() && message) {
      const json::value* content = message->if_contains("content");
      std::string text = content && content->is_string() ? std::string(content->get_string()) : "";
      text += flushed;
      (*message)["content"] = text;
    }
    if (finish_reason->is_string() && finish_reason->get_string() == "function_call") {
      *finish_reason = "tool_calls";
    }
  }
}

std::string translate_sse_line(std::string_view line, std::uint64_t& counter, ContentFilter& state,
                               Clock clock) {
  static constexpr std::string_view kData = "data:";
  if (!line.starts_with(kData)) return std::string(line);
  // The payload lives only for this line: its values come from an arena on
  // the stack (spilling to the heap for a large line), which is dropped as
  // a whole instead of value by value.
  unsigned char arena[kLineArenaBytes];
  json::monotonic_resource resource(arena, sizeof arena);
  auto payload =
      parse_json(platform::trim_start(line.substr(kData.size())), json::storage_ptr(&resource));
  if (!payload) return std::string(line);
  translate_choices(*payload, "delta", counter, state, clock);
  // One buffer for the whole line: the translation rarely adds more than
  // the tool-call frame to the payload's size.
  std::string out;
  out.reserve(line.size() + 128);
  out += "data: ";
  append_json(out, *payload);
  return out;
}

json::value unescape_arguments(json::value value) {
  unescape_in_place(value);
  return value;
}

}  // namespace zendrik::giga_proxy
