/*
 * Reads the mode file and turns its lines into a Modes value. read_modes() loads the whole text
 * and parse_modes() matches each trimmed line against the plain words first and the "name:N" forms
 * after them. A line that matches nothing, or whose number is out of range, is kept in `unknown`
 * instead of stopping the parse.
 */
#include "modes.h"

#include <fstream>
#include <sstream>

#include "config.h"

namespace zendrik::runtime_stand_in {
namespace {

std::string_view trimmed(std::string_view text) {
  const char* blanks = " \t\r\n";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  // For "  hang\r" first is 2 and last is 5, which keeps four characters; a carriage return from a
  // CRLF file is dropped this way.
  return text.substr(first, last - first + 1);
}

// "name:N" with N a plain decimal up to max.
std::optional<std::uint64_t> number_after(std::string_view line, std::string_view name,
                                          std::uint64_t max) {
  if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') {
    return std::nullopt;
  }
  return parse_decimal(line.substr(name.size() + 1), max);
}

}  // namespace

Modes parse_modes(std::string_view text) {
  Modes modes;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    // The text advances before the `continue` below, or a blank line or comment would loop
    // forever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;

    if (line == "never-ready") {
      modes.never_ready = true;
    } else if (line == "hang") {
      modes.hang = true;
    } else if (line == "ignore-term") {
      modes.ignore_term = true;
    } else if (line == "worker-ignore-term") {
      modes.worker_ignore_term = true;
    } else if (line == "busy") {
      modes.busy = true;
    } else if (line == "foreign") {
      modes.foreign = true;
    } else if (line == "vulkan-fail") {
      modes.vulkan_fail = true;
    } else if (auto code = number_after(line, "exit", 255)) {
      modes.exit_code = static_cast<int>(*code);
    } else if (auto delay = number_after(line, "shutdown-delay", 600'000)) {
      modes.shutdown_delay = std::chrono::milliseconds(*delay);
    } else if (auto pause = number_after(line, "token-delay-ms", 600'000)) {
      modes.token_delay = std::chrono::milliseconds(*pause);
    } else if (auto status = number_after(line, "chat-status", 599); status && *status >= 100) {
      modes.chat_status = static_cast<int>(*status);
    } else if (auto limit = number_after(line, "output-limit", 1u << 20); limit && *limit > 0) {
      modes.output_limit = *limit;
    } else if (auto length = number_after(line, "long-line", 64u << 20)) {
      modes.long_line = static_cast<std::size_t>(*length);
    } else {
      modes.unknown.emplace_back(line);
    }
  }
  return modes;
}

Modes read_modes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_modes(text.str());
}

}  // namespace zendrik::runtime_stand_in
