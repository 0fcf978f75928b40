// The response of one streamed request (stream_engine.h) as it arrives. The
// engine's thread fills it: the head, then the body in pieces. Any thread
// waits on it and takes what has arrived.
//
// Back-pressure: at most the engine's buffer limit of bytes waits unread.
// A piece that would go beyond it pauses the transfer (libcurl keeps the
// piece; no byte is dropped) until a read makes room, so memory stays
// bounded by the number of open responses times the limit.
//
// cancel() wakes every wait at once, makes every later one give Cancelled,
// frees the unread bytes and ends the transfer.
#pragma once

#include "http/client.h"
#include "http/error.h"
#include "http/headers.h"

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::http {

class StreamedResponse;

// What a response asks of the engine that drives its transfer. Both calls
// only queue the work for the engine's thread and return at once.
class TransferDriver {
 public:
  virtual ~TransferDriver() = default;
  // Ends the response's transfer, if it still runs.
  virtual void drop(StreamedResponse* response) = 0;
  // Lets the paused transfer go on after a read made room.
  virtual void resume(StreamedResponse* response) = 0;
};

// Why a wait on a response came back without what it waited for.
struct StreamStop {
  enum class Reason {
    Cancelled,  // cancel() came first
    Deadline,   // the deadline passed; the transfer goes on
    Failed,     // the transfer broke off
  };
  Reason reason = Reason::Failed;
  Error error;  // Failed: the transfer's kind and libcurl's text; else the reason in words
};

struct ResponseHead {
  int status = 0;
  Headers headers;  // the final response's, names and values trimmed, in arrival order
};

class StreamedResponse {
 public:
  StreamedResponse() = default;
  StreamedResponse(const StreamedResponse&) = delete;
  StreamedResponse& operator=(const StreamedResponse&) = delete;

  // Waits for the final response's head; a body that ends without a
  // complete head counts as one. Once it has arrived, later failures do not
  // take it back.
  [[nodiscard]] std::expected<ResponseHead, StreamStop> wait_head(Clock::time_point deadline);

  // Waits for body bytes and takes up to `max` of them (at least one), or
  // an empty string at the end of the body. Bytes that arrived before a
  // failure are handed over before the failure is.
  [[nodiscard]] std::expected<std::string, StreamStop> read(std::size_t max,
                                                            Clock::time_point deadline);

  // As read, into `piece` (cleared first). When everything unread fits, the
  // response takes `piece`'s storage for the bytes that arrive next, so a
  // reader that keeps one buffer for its reads makes the two alternate
  // instead of growing a fresh buffer for every read.
  [[nodiscard]] std::expected<void, StreamStop> read_into(std::string& piece, std::size_t max,
                                                          Clock::time_point deadline);

  // Safe from any thread, at any time, any number of times.
  void cancel();
  bool cancelled() const;

  // The state of the back-pressure, for diagnostics and tests.
  std::size_t unread_bytes() const;
  bool paused() const;

 private:
  friend class StreamEngine;  // its thread fills the response

  // A header line as libcurl hands it over (status lines included).
  void take_header_line(std::string_view line);
  // A body piece; false when it does not fit (the transfer is then paused).
  bool take_body(std::string_view piece, std::size_t buffer_limit);
  void end();
  void fail(Error error);

  template <class Ready>
  bool wait(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Ready ready);

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // wakes whoever waits on this response
  // Set once by cancel(), never cleared; part of every wait's condition.
  bool cancelled_ = false;
  std::shared_ptr<TransferDriver> driver_;  // set when the transfer is queued

  bool head_ = false;
  int status_ = 0;
  Headers headers_;
  std::string body_;  // unread bytes
  bool paused_ = false;
  bool ended_ = false;  // the body is complete
  std::optional<Error> failure_;
};

}  // namespace zendrik::http
