/*
 * Talks JSON-RPC with a child process over its standard streams. A request registers a one-shot
 * sender under its id, writes its frame while holding the stdin lock and waits; the reader thread
 * parses the child's output and hands a reply to the sender with the same id. Requests coming from
 * the child are answered through a queue by a separate thread, so a full stdin pipe does not stop
 * the reading. A third thread keeps the tail of standard error. When the output ends or close()
 * runs, closed_ is set first and the waiting requests are failed after it.
 */
#include "mcp/stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "lib/json.h"
#include "mcp/wire.h"
#include "platform/os_error.h"
#include "platform/signals.h"
#include "platform/text.h"

namespace zendrik::mcp {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;
constexpr std::string_view kServerErrorText = "MCP: ошибка сервера";
// How long the answer writer may wait for room for one answer to the server.
constexpr auto kAnswerWriteLimit = std::chrono::seconds(20);
// Longest single wait for the stdin lock between checks of the caller.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);
constexpr std::string_view kStdinBusy = "MCP: stdin сервера занят до конца срока";

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim_white(std::string_view text) {
  while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
  return text;
}

// An unsigned decimal with at most one leading "+"; none otherwise.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Stops before the next step could overflow: up to 1844674407370955160, ten times the value
    // plus 9 still fits in 64 bits.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The id of a reply: a JSON integer that fits a signed 64-bit number.
std::optional<std::int64_t> reply_id(const json::value& id) {
  if (id.is_int64()) return id.get_int64();
  if (id.is_uint64() && id.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(id.get_uint64());
  return std::nullopt;
}

// The start of `text` that keeps its last `keep` bytes, moved forward to a
// character boundary.
std::size_t keep_last_cut(std::string_view text, std::size_t keep) {
  // For "éé", 4 bytes, and keep 3 the cut would fall at 1, inside the first letter; it moves to 2.
  return text.size() - platform::cut_utf8_front(text, keep).size();
}

}  // namespace

Framing parse_framing(const std::optional<std::string>& framing) {
  if (framing && (*framing == "contentLength" || *framing == "content-length"))
    return Framing::ContentLength;
  return Framing::Ndjson;
}

std::string frame_message(Framing framing, const json::value& message) {
  // Content-Length counts the bytes of the body, not its characters. Line framing relies on the
  // body holding no raw line break.
  std::string body = to_sorted_json(message);
  if (framing == Framing::ContentLength)
    return fmt::format("Content-Length: {}\r\n\r\n", body.size()) + body;
  body += '\n';
  return body;
}

// ---- Reading ---------------------------------------------------------------

bool MessageReader::fill() {
  // Dropping the bytes already consumed shifts the rest to the front, so an index a caller kept
  // into buffer_ is out of date after this call.
  if (at_ > 0) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  char chunk[kReadBuffer];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// The limit includes the line feed, which stays in the returned text. None means an over-long line
// or an end with nothing left over; a last line without a line feed is still returned.
std::optional<std::string> MessageReader::line(std::size_t limit) {
  std::size_t scanned = at_;
  for (;;) {
    const std::size_t lf = buffer_.find('\n', scanned);
    if (lf != std::string::npos) {
      const std::size_t length = lf + 1 - at_;
      if (length > limit) return std::nullopt;
      std::string out = buffer_.substr(at_, length);
      at_ = lf + 1;
      return out;
    }
    if (buffer_.size() - at_ > limit) return std::nullopt;
    scanned = buffer_.size();
    // Remembered relative to at_, because fill() moves the data. With at_ 10 and 25 bytes buffered
    // the offset is 15; after fill() at_ is 0 and the search goes on at 15, the first new byte,
    // instead of rescanning the line.
    const std::size_t offset = scanned - at_;
    if (!fill()) {
      if (buffer_.size() == at_) return std::nullopt;
      std::string out = buffer_.substr(at_);
      at_ = buffer_.size();
      return out;
    }
    scanned = at_ + offset;
  }
}

std::optional<std::string> MessageReader::exactly(std::size_t count) {
  while (buffer_.size() - at_ < count) {
    if (!fill()) return std::nullopt;
  }
  std::string out = buffer_.substr(at_, count);
  at_ += count;
  return out;
}

// Takes both framings, whatever framing_ is used for writing, and tells them apart message by
// message. None makes read_loop stop for good: end of output, an over-long line, invalid UTF-8, or
// a bad length or body.
std::optional<json::value> MessageReader::next() {
  for (;;) {
    auto raw = line(kMaxMessageBytes);
    if (!raw || !platform::is_valid_utf8(*raw)) return std::nullopt;
    const std::string_view text = trim_white(*raw);
    if (text.empty()) continue;
    constexpr std::string_view kHeader = "content-length:";
    if (text.size() >= kHeader.size() &&
        platform::equals_ignoring_ascii_case(text.substr(0, kHeader.size()), kHeader)) {
      const auto length = parse_length(trim_white(text.substr(kHeader.size())));
      if (!length || *length > kMaxMessageBytes) return std::nullopt;
      for (;;) {
        auto header = line(kMaxHeaderLineBytes);
        if (!header || !platform::is_valid_utf8(*header)) return std::nullopt;
        if (trim_white(*header).empty()) break;
      }
      auto body = exactly(static_cast<std::size_t>(*length));
      if (!body) return std::nullopt;
      auto value = parse_json(*body);
      if (!value) return std::nullopt;
      return std::move(*value);
    }
    // A server that logs to its output does not break the connection.
    if (auto value = parse_json(text)) return std::move(*value);
  }
}

// ---- Writing ---------------------------------------------------------------

[[nodiscard]] std::expected<void, WriteError> write_until(int fd, std::string_view bytes,
                                                          Clock::time_point deadline) {
  // A write to a pipe nobody reads raises SIGPIPE, which by default ends the process; ignored, it
  // shows up as EPIPE and takes the error path below.
  platform::ignore_sigpipe();
  std::size_t written = 0;
  while (written < bytes.size()) {
    // The write comes before the look at the clock, so even a deadline already reached gets one
    // attempt; write_now depends on this. The descriptor has to be non-blocking, or a full pipe
    // would hold the call past the deadline.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      const int error = errno;
      // Nothing written leaves the stream between two frames. Cut means the pipe holds part of
      // one, and the next frame would be read as its continuation, so write_locked and write_now
      // then close the connection.
      return std::unexpected(WriteError{written == 0 ? WriteFault::Failed : WriteFault::Cut,
                                        platform::os_error_text(error)});
    }
    // Rounded up, so that 0.3 ms left polls for 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return std::unexpected(WriteError{written == 0 ? WriteFault::NotStarted : WriteFault::Cut,
                                        "MCP: таймаут записи в stdin сервера"});
    }
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
  }
  return {};
}

// ---- Standard error --------------------------------------------------------

void StderrTail::add_line(std::string_view raw) {
  std::string line = platform::lossy_utf8(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::lock_guard lock(mutex_);
  text_ += line;
  text_ += '\n';
  if (text_.size() > kStderrMaxBytes) text_.erase(0, keep_last_cut(text_, kStderrKeepBytes));
}

std::string StderrTail::last_lines(std::size_t count) {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = text_;
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::size_t start = text.size();
  // Walks back one line feed per turn. For "a\nb\nc" and count 2 it finds index 3, then 1, and
  // returns "b\nc"; with fewer lines than count it returns the whole text.
  for (std::size_t lines = 0; lines < count; ++lines) {
    const std::size_t lf = start == 0 ? std::string::npos : text.rfind('\n', start - 1);
    if (lf == std::string::npos) return text;
    if (lines + 1 == count) return text.substr(lf + 1);
    start = lf;
  }
  return text.substr(start);
}

std::string StderrTail::text() {
  std::lock_guard lock(mutex_);
  return text_;
}

void StderrTail::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  finished_cv_.notify_all();
}

bool StderrTail::wait_finished(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return finished_cv_.wait_until(lock, deadline, [&] { return finished_; });
}

// Reads to the end even when nobody wants the text, since a child whose stderr pipe is full would
// block on its next write. A line split over two reads is joined: "ab" then "c\nd" adds "abc" and
// keeps "d".
void drain_stderr(int fd, StderrTail& tail) {
  std::string line;
  char chunk[kReadBuffer];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view piece(chunk, static_cast<std::size_t>(n));
    while (!piece.empty()) {
      const std::size_t lf = piece.find('\n');
      if (lf == std::string_view::npos) {
        line.append(piece);
        if (line.size() > kStderrMaxBytes) line.erase(0, keep_last_cut(line, kStderrKeepBytes));
        break;
      }
      line.append(piece.substr(0, lf));
      tail.add_line(line);
      line.clear();
      piece.remove_prefix(lf + 1);
    }
  }
  if (!line.empty()) tail.add_line(line);
  // Signalled after the last partial line is added, so whoever waits for it sees the complete
  // tail.
  tail.finish();
}

// ---- The connection --------------------------------------------------------

StdioConn::StdioConn(platform::Child child, Framing framing)
    : framing_(framing),
      pid_(child.pid()),
      stdin_(std::move(child.stdin_pipe())),
      child_(std::move(child)),
      stderr_(std::make_shared<StderrTail>()) {}

std::shared_ptr<StdioConn> StdioConn::start(platform::Child child, Framing framing) {
  platform::UniqueFd out = std::move(child.stdout_pipe());
  platform::UniqueFd err = std::move(child.stderr_pipe());
  std::shared_ptr<StdioConn> conn(new StdioConn(std::move(child), framing));
  // No other thread knows the connection yet: no lock needed.
  if (conn->stdin_) {
    // write_until can keep its deadline only if a full pipe answers EAGAIN instead of blocking.
    const int fd = conn->stdin_.get();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  std::thread([tail = conn->stderr_, err = std::move(err)]() mutable {
    if (err)
      drain_stderr(err.get(), *tail);
    else
      tail->finish();
  }).detach();
  // A raw pointer, because a shared one would let the thread keep its own connection alive while
  // it waits for answers; the destructor joins it instead.
  conn->answer_thread_ = std::thread([raw = conn.get()] { raw->answer_loop(); });
  // The reader owns a share, so the connection lives at least until the output ends and reading
  // stops.
  std::thread([conn, out = std::move(out)]() mutable { conn->read_loop(std::move(out)); }).detach();
  return conn;
}

StdioConn::~StdioConn() {
  {
    std::lock_guard lock(answers_mutex_);
    answers_stop_ = true;
    answers_cv_.notify_all();
  }
  if (answer_thread_.joinable()) {
    // A thread cannot join itself, so it is detached if the destructor ever runs on the answer
    // thread.
    if (answer_thread_.get_id() == std::this_thread::get_id())
      answer_thread_.detach();
    else
      answer_thread_.join();
  }
}

std::optional<std::string> StdioConn::protocol_version() const {
  std::lock_guard lock(version_mutex_);
  return protocol_version_;
}

void StdioConn::set_protocol_version(std::optional<std::string> version) {
  std::lock_guard lock(version_mutex_);
  protocol_version_ = std::move(version);
}

void StdioConn::read_loop(platform::UniqueFd out) {
  if (out) {
    MessageReader reader(out.get());
    while (auto message = reader.next()) handle(*message);
  }
  // Set before the pending requests are failed: request() looks at the flag again after
  // registering, so a request added too late for fail_pending sees it.
  closed_.store(true);
  fail_pending(kClosedBeforeReply);
  std::lock_guard lock(answers_mutex_);
  answers_stop_ = true;
  answers_cv_.notify_all();
}

// The reply's result is moved out of the parsed message to its caller.
void StdioConn::handle(json::value& message) {
  auto* object = message.if_object();
  if (object == nullptr) return;
  const json::value* id = object->if_contains("id");
  // A message with a method is the server's own request or notification,
  // never the reply to one of ours, whatever its id.
  if (object->contains("method")) {
    if (id == nullptr) return;
    std::lock_guard lock(answers_mutex_);
    answers_.emplace_back(answer_to_server_request(message));
    answers_cv_.notify_all();
    return;
  }
  if (id == nullptr) return;
  const auto number = reply_id(*id);
  if (!number) return;
  // An id no longer waiting, as after a time-out or a repeated reply, is dropped. The sender
  // leaves the map under the lock and is used outside it.
  auto sender = pending_.with([&](auto& pending) -> std::optional<OneshotSender<Reply>> {
    auto it = pending.find(*number);
    if (it == pending.end()) return std::nullopt;
    auto taken = std::move(it->second);
    pending.erase(it);
    return std::optional<OneshotSender<Reply>>(std::move(taken));
  });
  if (!sender || !*sender) return;
  if (const json::value* error = object->if_contains("error")) {
    const auto* error_object = error->if_object();
    const json::value* text = error_object ? error_object->if_contains("message") : nullptr;
    (*sender)->send(std::unexpected(text && text->is_string() ? std::string(text->get_string())
                                                              : std::string(kServerErrorText)));
    return;
  }
  json::value* result = object->if_contains("result");
  (*sender)->send(result ? std::move(*result) : json::value(nullptr));
}

void StdioConn::answer_loop() {
  for (;;) {
    json::value answer;
    {
      std::unique_lock lock(answers_mutex_);
      answers_cv_.wait(lock, [&] { return answers_stop_ || !answers_.empty(); });
      if (answers_stop_) return;
      // Taken out under the lock and written after its release, so the reader can queue more while
      // this thread waits for stdin.
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
    (void)write_message(answer, Clock::now() + kAnswerWriteLimit);
  }
}

std::optional<StdioConn::StdinLock> StdioConn::lock_stdin(Clock::time_point deadline,
                                                          const std::function<bool()>& give_up) {
  StdinLock lock(stdin_mutex_, std::defer_lock);
  for (;;) {
    if (give_up && give_up()) return std::nullopt;
    const auto now = Clock::now();
    // A wait with 50 ms left runs in slices ending near 20, 40 and 50 ms, and give_up is asked
    // before each one. A deadline already past still allows one try.
    const auto slice = std::min(deadline, now + kWaitSlice);
    if (lock.try_lock_until(slice)) return lock;
    if (slice >= deadline) return std::nullopt;
  }
}

[[nodiscard]] std::expected<void, WriteError> StdioConn::write_locked(StdinLock& lock,
                                                                      const json::value& message,
                                                                      Clock::time_point deadline) {
  if (!stdin_)
    return std::unexpected(WriteError{WriteFault::Failed, std::string(kConnectionClosed)});
  auto written = write_until(stdin_.get(), frame_message(framing_, message), deadline);
  if (written) return {};
  // After a cut frame the stream is unusable. The lock is released first, because close() takes
  // the same mutex; the caller's lock is then no longer held.
  if (written.error().fault == WriteFault::Cut) {
    lock.unlock();
    close();
  }
  return std::unexpected(std::move(written.error()));
}

// None means that nothing was sent and before() was not called, so the message can still go
// another way; this covers a busy lock, an absent stdin and too little room.
std::optional<std::expected<void, std::string>> StdioConn::write_now(
    const json::value& message, const std::function<std::expected<void, std::string>()>& before) {
  StdinLock lock(stdin_mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !stdin_) return std::nullopt;
  const int fd = stdin_.get();
  const std::string bytes = frame_message(framing_, message);
  // Only the server drains the pipe while we hold the lock, so room seen
  // now is room for the whole frame: the write cannot block.
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  // With a capacity of 65536 and 65000 bytes unread, 536 are left: a 600-byte frame gives none.
  int queued = 0;
  if (capacity <= 0 || ::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0 ||
      bytes.size() > static_cast<std::size_t>(capacity - queued))
    return std::nullopt;
  // Asked last, with the lock held and room seen; a refusal leaves the pipe untouched.
  if (auto allowed = before(); !allowed) return std::unexpected(std::move(allowed.error()));
  auto written = write_until(fd, bytes, Clock::now());
  if (written) return std::expected<void, std::string>();
  if (written.error().fault == WriteFault::Cut) {
    lock.unlock();
    close();
  }
  return std::unexpected(std::move(written.error().text));
}

[[nodiscard]] std::expected<void, std::string> StdioConn::write_message(
    const json::value& message, Clock::time_point deadline) {
  auto lock = lock_stdin(deadline);
  if (!lock) return std::unexpected(std::string(kStdinBusy));
  auto written = write_locked(*lock, message, deadline);
  if (!written) return std::unexpected(std::move(written.error().text));
  return {};
}

bool StdioConn::add_pending(std::int64_t id, OneshotSender<Reply> sender) {
  return pending_.with([&](auto& pending) { pending.insert_or_assign(id, std::move(sender)); })
      .has_value();
}

void StdioConn::forget_pending(std::int64_t id) {
  (void)pending_.with([&](auto& pending) { pending.erase(id); });
}

void StdioConn::fail_one(std::int64_t id, std::string_view message) {
  auto sender = pending_.with([&](auto& pending) -> std::optional<OneshotSender<Reply>> {
    auto node = pending.extract(id);
    if (node.empty()) return std::nullopt;
    return std::optional<OneshotSender<Reply>>(std::move(node.mapped()));
  });
  if (sender && *sender) (*sender)->send(std::unexpected(std::string(message)));
}

[[nodiscard]] Reply StdioConn::request(std::string_view method, json::value params,
                                       std::chrono::milliseconds timeout) {
  if (closed_.load()) return std::unexpected(std::string(kConnectionClosed));
  const auto deadline = Clock::now() + timeout;
  const auto id = next_request_id();
  auto [sender, receiver] = oneshot<Reply>();
  // Registered before the write, since the reply may arrive before write_message returns.
  if (!add_pending(id, std::move(sender))) return std::unexpected(std::string(kPoisonedText));
  // A close that raced the registration would leave nobody to fail it.
  if (closed_.load()) {
    forget_pending(id);
    return std::unexpected(std::string(kConnectionClosed));
  }
  json::object message{
      {"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  if (auto written = write_message(message, deadline); !written) {
    forget_pending(id);
    // A server that stopped reading holds the pipe (or a writer holds the
    // lock) past the deadline: the request timed out like an unanswered one.
    if (Clock::now() >= deadline)
      return std::unexpected(fmt::format("MCP: таймаут ответа на {}", method));
    return std::unexpected(std::move(written.error()));
  }
  auto reply = receiver.recv_until(deadline);
  // After a time-out this removes the entry, so a late reply finds no sender; after a reply it is
  // already gone.
  forget_pending(id);
  if (reply) return std::move(*reply);
  if (reply.error() == OneshotError::TimedOut)
    return std::unexpected(fmt::format("MCP: таймаут ответа на {}", method));
  return std::unexpected(std::string(kClosedBeforeReply));
}

void StdioConn::notify(std::string_view method, std::chrono::milliseconds timeout) {
  json::object message{{"jsonrpc", "2.0"}, {"method", method}};
  (void)write_message(message, Clock::now() + timeout);
}

void StdioConn::fail_pending(std::string_view message) {
  auto taken = pending_.with([](auto& pending) { return std::exchange(pending, {}); });
  if (!taken) return;
  for (auto& [id, sender] : *taken) sender.send(std::unexpected(std::string(message)));
}

void StdioConn::close() {
  closed_.store(true);
  // Failed before the kill, so that callers get kConnectionStopped rather than the text the reader
  // gives when the output ends.
  fail_pending(kConnectionStopped);
  (void)child_.with([](platform::Child& child) {
    // A repeated close sends no signal, as the id of a reaped process may belong to another one by
    // now.
    if (child.reaped()) return;
    // Leader and everything it started in its group: a server behind npx
    // or a script is a grandchild.
    if (!child.stop_group(SIGKILL)) {
      platform::terminate(child);
      return;
    }
    child.wait();
  });
  // Any writer still in the pipe fails now that the reader is dead, and
  // gives the lock back.
  std::lock_guard lock(stdin_mutex_);
  // Closed under the lock, so no writer uses a descriptor number the system may have given out
  // again; later writers find stdin_ empty. Callers of close() must not hold this lock themselves.
  stdin_.reset();
}

}  // namespace zendrik::mcp
