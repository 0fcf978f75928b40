// The rules of the kernel command "Start", which carries a whole turn: the
// request (text, messages, tools, tool routes, source authorization), the
// run configuration and the model binding. They keep credentials out of the
// engine (a request or binding key outside its list is refused), keep
// provider endpoints to plain http(s) URLs and make tool routes match the
// offered tools one to one.
#pragma once

#include <optional>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace zendrik::agent_kernel {

// The refusal of the first failing rule, or nothing when the payload's
// "commandId", "chatId", "request" and "config" pass. The scope has been
// checked before.
std::optional<std::string_view> start_refusal(const boost::json::object& payload);

// A provider endpoint ("baseUrl", "modelSourceUrl"): nothing when it passes,
// else "Invalid provider endpoint" or "Provider URL credentials are
// forbidden".
std::optional<std::string_view> endpoint_refusal(const boost::json::value& url);

}  // namespace zendrik::agent_kernel
