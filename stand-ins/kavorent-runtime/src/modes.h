// The stand-in's behaviour switches: $KAVORENT_CONFIG_DIR/stand-in.mode, one
// directive per line (blank lines and lines starting with "#" are skipped).
// Tests write the file before a start; "busy" and "foreign" are read again on
// every /api/system, so a test can flip them while the runtime runs;
// "token-delay-ms", "chat-status" and "output-limit" are read again on every
// chat request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::runtime_stand_in {

struct Modes {
  std::optional<int> exit_code;  // exit:N — print the start lines, then exit N
  bool never_ready = false;      // never listens
  bool hang = false;             // accepts connections and never answers
  bool ignore_term = false;      // the runtime ignores SIGTERM
  bool worker_ignore_term = false;
  bool busy = false;     // engine_state "generating", queue_depth 3
  bool foreign = false;  // /api/system names another service
  bool vulkan_fail = false;
  std::chrono::milliseconds shutdown_delay{0};  // between /api/shutdown and the exit
  std::optional<std::size_t> long_line;         // one line of N bytes on stdout at start
  std::chrono::milliseconds token_delay{0};     // a pause before each streamed token
  std::optional<int> chat_status;               // chat-status:N — chat requests answer N
  // output-limit:N — the server's own output limit in tokens: a chat
  // request that asks for no max_tokens is cut at N
  std::optional<std::uint64_t> output_limit;
  std::vector<std::string> unknown;  // directives not understood (reported)
};

Modes parse_modes(std::string_view text);
// A missing or unreadable file gives the defaults.
Modes read_modes(const std::filesystem::path& file);

}  // namespace zendrik::runtime_stand_in
