// Watches a provider's body as it streams past the relay and keeps what the
// log's "finished" line reports about it: how many server-sent "data:" lines
// came, whether "[DONE]" was among them, the last finish reason, the first
// response id and the token usage. It holds at most one line (64 KiB) and
// gives the same result however the body is cut into chunks.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::relay_proxy {

inline constexpr std::size_t kObservedLineBytes = 65536;

class StreamObserver {
 public:
  void feed(std::string_view chunk);
  // "sse_events", "saw_done", "finish_reason", "provider_request_id",
  // "usage_seen", "usage".
  void add_fields(boost::json::object& record) const;

 private:
  // Adds to the unfinished line, up to kObservedLineBytes.
  void keep(std::string_view bytes);
  // One line without its line feed: counted and read when it is a data line.
  void process_line(std::string_view line);
  void observe(const boost::json::value& event);

  std::string line_;  // the unfinished line a chunk ended in
  std::uint64_t data_lines_ = 0;
  bool saw_done_ = false;
  std::optional<std::string> finish_reason_;
  std::optional<std::string> provider_request_id_;
  bool usage_seen_ = false;
  boost::json::value usage_ = nullptr;
};

// The five usage keys from a provider's usage object (OpenAI chat, responses
// and Anthropic-style names); a key without a usable whole number is null.
boost::json::object normalise_usage(const boost::json::value& usage);

}  // namespace zendrik::relay_proxy
