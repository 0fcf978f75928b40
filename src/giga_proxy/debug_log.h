// The GigaChat proxy's debug log: whole translated requests and every piece
// of a streamed answer, written to ~/.kavorent/giga-debug.log only while the
// marker ~/.kavorent/giga-debug (a file or a folder) exists. The marker is
// looked for on every call, so creating or removing it takes effect at once.
#pragma once

#include <boost/json/value.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace zendrik::giga_proxy {

// "$HOME/.kavorent" ("./.kavorent" when HOME is unset or empty).
std::filesystem::path debug_folder();

// True while the marker exists.
bool debug_log_enabled();

// Appends "=== <label> <now_ms>\n<text>\n" when the marker exists. The file
// is created with mode 0600 (it holds whole prompts and answers) and never
// opened through a symbolic link. Never fails: any error is ignored.
void debug_log(std::string_view label, std::string_view text);

// The value as indented JSON (two spaces per level), for the log.
std::string pretty_json(const boost::json::value& value);

}  // namespace zendrik::giga_proxy
