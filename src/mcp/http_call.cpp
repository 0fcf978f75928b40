// The tool call over HTTP: one short-lived worker thread per call posts it
// with the call's whole deadline; the caller waits for its reply in slices.
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "lib/oneshot.h"
#include "mcp/calls.h"
#include "mcp/http_start.h"
#include "mcp/http_transport.h"
#include "platform/os_error.h"

namespace zendrik::mcp {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

// At most 15 bytes: Linux refuses longer thread names.
constexpr const char* kWorkerName = "mcp-http-call";

// Raises the slot's worker count, only from below the limit.
bool reserve_worker(ServerSlot& slot) {
  std::uint64_t running = slot.http_workers.load();
  while (running < kMaxHttpWorkers) {
    if (slot.http_workers.compare_exchange_weak(running, running + 1)) return true;
  }
  return false;
}

struct WorkerJob {
  SlotPtr slot;
  ControlPtr control;
  json::value params;
  std::chrono::milliseconds deadline;
  OneshotSender<Reply> reply;
};

// Whether a failed call met a server that lost the session the call named.
bool session_lost_on_call(const PostOutcome& outcome) {
  return !outcome.reply && outcome.session_sent && outcome.reply.error().starts_with("MCP HTTP ") &&
         lost_session(outcome.reply.error());
}

[[nodiscard]] Reply post_tool_call(WorkerJob& job) {
  if (auto marked = mark_sent(*job.slot, *job.control); !marked)
    return std::unexpected(std::move(marked.error()));
  if (!job.slot->http) return std::unexpected(std::string(kNotHttp));
  HttpConn& conn = *job.slot->http;
  auto outcome = request_http(conn, "tools/call", std::move(job.params), job.deadline);
  // The call itself is never sent again; the connection gets a new session
  // so that the calls after it work.
  if (session_lost_on_call(outcome)) {
    conn.clear_session_id();
    (void)initialize_http(conn);
  }
  return std::move(outcome.reply);
}

void run_worker(std::unique_ptr<WorkerJob> job) {
  ::pthread_setname_np(::pthread_self(), kWorkerName);
  Reply result = post_tool_call(*job);
  job->slot->http_workers.fetch_sub(1);
  job->reply.send(std::move(result));
}

}  // namespace

[[nodiscard]] Reply call_http_owned(const SlotPtr& slot, json::value params,
                                    std::chrono::milliseconds deadline, const ControlPtr& control) {
  const auto end = Clock::now() + deadline;
  if (!reserve_worker(*slot)) return std::unexpected(std::string(kHttpWorkerLimit));
  auto [sender, receiver] = oneshot<Reply>();
  auto job = std::make_unique<WorkerJob>(
      WorkerJob{slot, control, std::move(params), deadline, std::move(sender)});

  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = ::pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        run_worker(std::unique_ptr<WorkerJob>(static_cast<WorkerJob*>(raw)));
        return nullptr;
      },
      job.get());
  ::pthread_attr_destroy(&attributes);
  if (error != 0) {
    slot->http_workers.fetch_sub(1);
    return std::unexpected(platform::os_error_text(error));
  }
  (void)job.release();

  for (;;) {
    if (interrupted(*slot, *control)) return std::unexpected(std::string(kWaitCancelled));
    const auto now = Clock::now();
    if (now >= end) return std::unexpected(std::string(kCallDeadline));
    auto got = receiver.recv_until(std::min(end, now + kCallWaitSlice));
    if (got) return std::move(*got);
    if (got.error() == OneshotError::Closed) return std::unexpected(std::string(kHttpWorkerClosed));
  }
}

}  // namespace zendrik::mcp
