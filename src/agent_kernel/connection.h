// The host's handle on one engine: requests go out through the writer queue
// and wait in the pending table for the reply the reader thread matches.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>

#include <boost/json/value.hpp>

#include "agent_kernel/native_executor.h"
#include "agent_kernel/writer_queue.h"
#include "lib/guarded.h"
#include "lib/oneshot.h"
#include "platform/unique_fd.h"

namespace zendrik::agent_kernel {

// How long a request waits for its reply.
inline constexpr std::chrono::seconds kRequestWait{10};

using Outcome = std::expected<boost::json::value, std::string>;
// Request id -> the waiting request's reply slot.
using PendingTable = Guarded<std::unordered_map<std::string, OneshotSender<Outcome>>>;

class Connection {
 public:
  Connection(WriterSender sender, std::shared_ptr<PendingTable> pending)
      : sender_(std::move(sender)), pending_(std::move(pending)) {}

  // Sends the payload as one request frame and waits at most 10 seconds for
  // the reply's result. Never sends a frame twice: a full queue fails at once
  // ("... not queued"), a missing reply after the wait ("... not retried").
  [[nodiscard]] Outcome request(const boost::json::value& payload) const;

  const WriterSender& sender() const { return sender_; }

 private:
  WriterSender sender_;
  std::shared_ptr<PendingTable> pending_;
};

// Starts the reader thread over `output` (owned): replies complete their
// pending requests, every frame with a "nativeId" member becomes its own
// native request job. When the engine's output ends (or sends damaged
// input) the executor is shut down and every waiting request fails with
// "Kernel disconnected; saved state retained".
void start_reader(WriterSender sender, platform::UniqueFd output,
                  std::shared_ptr<NativeExecutor> executor, std::shared_ptr<PendingTable> pending);

// The writer and reader threads over a pair of pipe ends, and the
// connection to them.
Connection start_transport(platform::UniqueFd input, platform::UniqueFd output,
                           std::shared_ptr<NativeExecutor> executor);

}  // namespace zendrik::agent_kernel
