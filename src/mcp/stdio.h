// The stdio transport: an MCP server as a child process that speaks
// JSON-RPC on its standard input and output.
//
// One reader thread per connection reads the child's output (either
// framing, on every message) and completes pending requests; requests the
// server sends us are answered through a queue that a writer thread of the
// connection drains, so the reader never waits on the child's input. One
// stderr thread keeps the last lines of the child's standard error, read in
// pieces so that an endless line cannot grow memory. The child leads its own
// process group; closing the connection kills the whole group.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/json/value.hpp>

#include "lib/guarded.h"
#include "lib/oneshot.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace zendrik::mcp {

// Largest message body, and longest line before a Content-Length header.
inline constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;
// Longest header line after the Content-Length line, LF included.
inline constexpr std::size_t kMaxHeaderLineBytes = 8192;
// The stderr text is cut to its last kStderrKeepBytes once it passes
// kStderrMaxBytes.
inline constexpr std::size_t kStderrMaxBytes = 4000;
inline constexpr std::size_t kStderrKeepBytes = 2000;

inline constexpr std::string_view kClosedBeforeReply =
    "MCP: соединение закрыто до подтверждения результата";
inline constexpr std::string_view kConnectionStopped = "MCP: соединение остановлено";
inline constexpr std::string_view kConnectionClosed = "MCP: соединение закрыто";

enum class Framing { ContentLength, Ndjson };

// "contentLength" and "content-length" (exactly) give ContentLength; any
// other text, or none, Ndjson.
Framing parse_framing(const std::optional<std::string>& framing);

// The bytes of one outgoing message in the framing.
std::string frame_message(Framing framing, const boost::json::value& message);

// Reads messages from a descriptor through an 8 KiB buffer.
class MessageReader {
 public:
  explicit MessageReader(int fd) : fd_(fd) {}
  // The next message, or none at the end of the stream or at a frame that
  // cannot be read (the connection then ends). Lines that are not JSON are
  // skipped; a Content-Length header is recognised on every message.
  std::optional<boost::json::value> next();

 private:
  // One line with its LF (the last one may lack it), at most `limit` bytes;
  // none at the end, on a read error or when the line is longer.
  std::optional<std::string> line(std::size_t limit);
  std::optional<std::string> exactly(std::size_t count);
  bool fill();

  int fd_;
  std::string buffer_;
  std::size_t at_ = 0;
};

// The outcome of writing one frame against a deadline.
enum class WriteFault {
  NotStarted,  // nothing was written by the deadline: the frame is abandoned
  Cut,         // part of the frame went out: the stream cannot be framed any more
  Failed,      // the write failed before any byte (a broken pipe, say)
};
struct WriteError {
  WriteFault fault;
  std::string text;
};

// Writes all of `bytes` to a non-blocking descriptor, waiting for room with
// poll until `deadline`.
[[nodiscard]] std::expected<void, WriteError> write_until(
    int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline);

// The last lines of a child's standard error.
class StderrTail {
 public:
  // Appends one line (decoded lossily, trailing CR and LF removed) and cuts
  // the text to its last kStderrKeepBytes when it passes kStderrMaxBytes.
  void add_line(std::string_view raw);
  // The last `count` lines joined by LF.
  std::string last_lines(std::size_t count);
  std::string text();
  void finish();
  // Waits until the stream ended, or the deadline.
  bool wait_finished(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  std::string text_;
  bool finished_ = false;
};

// Reads `fd` to its end in pieces, handing whole lines to `tail`. A line
// longer than kStderrMaxBytes keeps only its last kStderrKeepBytes while it
// is read.
void drain_stderr(int fd, StderrTail& tail);

using Reply = std::expected<boost::json::value, std::string>;

class StdioConn : public std::enable_shared_from_this<StdioConn> {
 public:
  // Takes the child's pipes and starts the reader, stderr and answer-writer
  // threads.
  static std::shared_ptr<StdioConn> start(platform::Child child, Framing framing);
  ~StdioConn();

  // Sends a request and waits for its reply until `timeout` passes.
  [[nodiscard]] Reply request(std::string_view method, boost::json::value params,
                              std::chrono::milliseconds timeout);
  // Sends a notification without parameters; failures are ignored.
  void notify(std::string_view method, std::chrono::milliseconds timeout);
  // Writes one whole message under the stdin lock. Waiting for the lock and
  // for room in the pipe both end at `deadline`. A frame cut after its first
  // byte closes the connection.
  [[nodiscard]] std::expected<void, std::string> write_message(
      const boost::json::value& message, std::chrono::steady_clock::time_point deadline);

  // The writer lock of the child's input: whoever holds it owns the pipe for
  // one whole frame.
  using StdinLock = std::unique_lock<std::timed_mutex>;
  // Takes the stdin lock in slices of at most 20 ms, giving up when
  // `deadline` passes or `give_up` answers true between slices.
  std::optional<StdinLock> lock_stdin(std::chrono::steady_clock::time_point deadline,
                                      const std::function<bool()>& give_up = {});
  // Writes one frame; the caller holds `lock`. A frame cut after its first
  // byte closes the connection (after the lock is released).
  [[nodiscard]] std::expected<void, WriteError> write_locked(
      StdinLock& lock, const boost::json::value& message,
      std::chrono::steady_clock::time_point deadline);

  // Writes `message` on the calling thread when that cannot wait: the stdin
  // lock is free and the pipe has room for the whole frame. `before` runs
  // under the lock first and may refuse with a text. None when it could not
  // try, so that the caller hands the frame to a writer thread instead.
  std::optional<std::expected<void, std::string>> write_now(
      const boost::json::value& message,
      const std::function<std::expected<void, std::string>()>& before);

  // Request ids, first 1, shared by every request of the connection.
  std::int64_t next_request_id() { return static_cast<std::int64_t>(next_id_.fetch_add(1) + 1); }
  // Enters a waiter for the reply with `id`; false when the map is unusable.
  bool add_pending(std::int64_t id, OneshotSender<Reply> sender);
  void forget_pending(std::int64_t id);
  // How many requests wait for their reply.
  std::size_t pending_count() {
    return pending_.with_or([](auto& p) { return p.size(); }, 0);
  }
  // Completes the waiter of `id`, if it still waits, with `message`.
  void fail_one(std::int64_t id, std::string_view message);

  // Fails every pending request with `message`.
  void fail_pending(std::string_view message);
  // Fails pending requests, kills the child's process group, reaps the
  // child and closes its input. Safe to call more than once.
  void close();

  bool closed() const { return closed_.load(); }
  pid_t pid() const { return pid_; }
  Framing framing() const { return framing_; }
  StderrTail& stderr_tail() { return *stderr_; }
  // The protocol version the server answered to initialize, if any.
  std::optional<std::string> protocol_version() const;
  void set_protocol_version(std::optional<std::string> version);

 private:
  StdioConn(platform::Child child, Framing framing);
  void read_loop(platform::UniqueFd out);
  void handle(boost::json::value& message);
  void answer_loop();

  Framing framing_;
  pid_t pid_;
  std::atomic<std::uint64_t> next_id_{0};
  std::atomic<bool> closed_{false};
  Guarded<std::map<std::int64_t, OneshotSender<Reply>>> pending_;
  // The child's input, guarded by stdin_mutex_ (timed, so that no writer
  // waits for it without bound).
  std::timed_mutex stdin_mutex_;
  platform::UniqueFd stdin_;
  Guarded<platform::Child> child_;
  std::shared_ptr<StderrTail> stderr_;

  // Answers to the server's requests, drained by the answer writer.
  std::mutex answers_mutex_;
  std::condition_variable answers_cv_;
  std::deque<boost::json::value> answers_;
  bool answers_stop_ = false;
  std::thread answer_thread_;

  mutable std::mutex version_mutex_;
  std::optional<std::string> protocol_version_;
};

}  // namespace zendrik::mcp
