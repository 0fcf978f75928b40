// The runtime's base URL: its default, its port, whether it points at this
// machine, and how a new message is joined with the error stored earlier.
//
// URLs are read by the project's one URL parser (http/url.h), which follows
// the WHATWG rules for http and https: "127.1", "0x7f.0.0.1" and
// "2130706433" are 127.0.0.1, hosts come out lower-cased, and
// "localhost:8100" is a URL whose scheme is "localhost".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zendrik::runtime_manager {

inline constexpr std::string_view kDefaultBaseUrl = "http://localhost:8100";

// The option as given (kDefaultBaseUrl when absent) without its trailing
// "/" characters; nothing else changes, "///" gives "".
std::string normalize_runtime_url(const std::optional<std::string>& base_url);

// The URL's port in decimal: its explicit port, else the scheme's default
// (http, ws 80; https, wss 443; ftp 21); "8100" for any other scheme and for
// text that does not parse.
std::string runtime_port_from_url(std::string_view url);

// True for an http or https URL whose host is the name localhost, an IPv4
// address 127.x.x.x, or exactly ::1 ("[::ffff:127.0.0.1]" is not local).
bool is_local_url(std::string_view url);

// The new message alone when the previous error is blank or says the same
// (trailing dots aside); else "<message> Последняя ошибка: <previous>", the
// previous text trimmed.
std::string with_previous_error(std::string message, std::string_view previous);

}  // namespace zendrik::runtime_manager
