// The transfers of the model calls: one thread per executor owns every
// transfer, driving them all through one libcurl multi handle, so that no
// request waits inside the HTTP library and a cancellation never has to
// interrupt a blocked call.
//
// Each open call has a `Stream` record. The transport's thread fills it (the
// response head, then the body as it arrives); the native requests of the
// call wait on it and take what has arrived. A stream holds at most
// `buffer_limit` unread bytes: beyond that its transfer is paused (no byte is
// dropped) until a read makes room, so memory stays bounded by the number of
// open streams times the limit.
//
// The client: no proxy, no redirects, no retries, a connect time-out and no
// overall time-out; nothing is decompressed; exactly the caller's headers
// (libcurl's own Accept and Expect are not sent); TLS trusts the system's
// roots plus ZENDRIK_EXTRA_CA_FILE.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/fifo_mutex.h"

namespace zendrik::agent_kernel {

// One open model call.
struct Stream {
  std::mutex mutex;
  std::condition_variable notify;  // wakes whoever waits on this stream
  // Set once by cancellation, never cleared; checked before every wait and
  // part of every wait's condition.
  bool cancelled = false;
  bool sent = false;    // handed to the transport
  bool opened = false;  // the open answered with the head: reads may begin

  // Filled by the transport's thread.
  bool head = false;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                    // unread bytes
  bool paused = false;                 // the transfer waits for room
  bool ended = false;                  // the body is complete
  std::optional<std::string> failure;  // the transfer broke off (libcurl's text)

  // Reads of one stream run one at a time, in arrival order.
  FifoMutex reading;
};

struct ModelRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class ModelTransport {
 public:
  // Loads the trusted roots and starts the thread; the error is the reason.
  static std::expected<std::unique_ptr<ModelTransport>, std::string> create(
      std::size_t buffer_limit, std::chrono::milliseconds connect_timeout);
  // Ends every transfer and joins the thread.
  ~ModelTransport();
  ModelTransport(const ModelTransport&) = delete;
  ModelTransport& operator=(const ModelTransport&) = delete;

  // Sends the request as a POST; the stream then fills in. Call with the
  // stream's mutex held, so that a cancellation either comes before (and
  // nothing is sent) or sees `sent` and drops the transfer.
  void start(const std::shared_ptr<Stream>& stream, ModelRequest request);
  // Ends the stream's transfer, if it still runs.
  void drop(const std::shared_ptr<Stream>& stream);
  // Resumes the stream's transfer after a read made room.
  void resume(const std::shared_ptr<Stream>& stream);

  std::size_t buffer_limit() const { return buffer_limit_; }

 private:
  struct Engine;
  explicit ModelTransport(std::size_t buffer_limit);
  std::size_t buffer_limit_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace zendrik::agent_kernel
