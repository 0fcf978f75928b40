// Translation of an OpenAI chat-completion request body into the GigaChat
// form: "functions" instead of "tools", "function_call" instead of
// "tool_choice", one leading system message, function results instead of
// tool messages, and arguments as JSON objects.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace zendrik::giga_proxy {

// The GigaChat form of a parsed request body. A body that is not an object
// comes back unchanged; members the translation does not name (such as
// "model" and "stream") keep their values. Never fails. The body's own
// strings and containers are reused where the output keeps them.
boost::json::value to_giga_request(boost::json::value body);

// A message's text: a string "content" as it is, or the "text" members of a
// content array joined with line feeds; anything else is empty.
std::string text_of(const boost::json::value* content);

// The few-shot examples of the function "tools_load", read from the lines
// of its description; empty for every other function.
std::vector<boost::json::object> loader_examples(const boost::json::value& function);

}  // namespace zendrik::giga_proxy
