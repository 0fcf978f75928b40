// One open model call. Its response streams in through the executor's
// http::StreamEngine (one thread per executor drives every model call, with
// back-pressure: at most the per-read limit of bytes waits unread); the
// native requests of the call wait on it and take what has arrived.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "http/streamed_response.h"
#include "lib/fifo_mutex.h"

namespace zendrik::agent_kernel {

struct Stream {
  std::shared_ptr<http::StreamedResponse> response = std::make_shared<http::StreamedResponse>();
  // Set once by the executor's cancel, never cleared. (An open that fails
  // cancels the response too, but its stream was never opened.)
  std::atomic<bool> cancelled{false};
  std::atomic<bool> opened{false};  // the open answered with the head: reads may begin
  // Reads of one stream run one at a time, in arrival order.
  FifoMutex reading;
  // The reads' buffer (guarded by `reading`): it alternates with the
  // response's own, so neither is grown afresh for every read.
  std::string piece;
};

}  // namespace zendrik::agent_kernel
