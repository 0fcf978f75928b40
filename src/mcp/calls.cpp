/*
 * Runs tool calls on connected MCP servers, over stdio or HTTP, and lets a caller stop waiting for
 * one. A call and its cancel find the same RequestControl through the operation key; its flags,
 * changed under its lock, decide whether the frame may still go out. Over stdio the frame is
 * written at once or by a detached thread, and the reply returns through a pending entry and a
 * oneshot. Listing tools uses no control and runs under the server's lifecycle lock.
 */
#include "mcp/calls.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "lib/oneshot.h"
#include "mcp/http_start.h"
#include "mcp/http_transport.h"
#include "mcp/start.h"
#include "platform/os_error.h"

namespace zendrik::mcp {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kBindingChanged = "Подключение плагина изменилось. Вызов не отправлен.";
constexpr std::string_view kInvalidScope = "Некорректная привязка MCP-запроса.";
constexpr std::string_view kStateUnavailable = "MCP: request state unavailable";
constexpr std::string_view kRequestLimit =
    "Достигнут лимит операций соединения. Для новой задачи переподключите плагин.";
constexpr std::string_view kDuplicate = "MCP-операция уже принята; повторная отправка запрещена.";
constexpr std::string_view kNotSent = "MCP: отменено до отправки";
constexpr auto kListTimeout = std::chrono::seconds(20);

// The default says that nothing reached the server, so refusals after the hand-over must pass the
// flag themselves.
std::unexpected<McpRequestError> refuse(std::string code, std::string_view message,
                                        bool may_have_been_sent = false) {
  return std::unexpected(McpRequestError::make(std::move(code), message, may_have_been_sent));
}

bool finished(RequestControl& control) {
  // When the flags cannot be read the answer is true, so a waiting writer gives up instead of
  // sending.
  return control.with_or([](ControlFlags& flags) { return flags.finished; }, true);
}

// Raises the slot's writer count, only from below the limit.
bool reserve_writer(ServerSlot& slot) {
  // A failed exchange reloads `running`, so the limit is tested again with the fresh count. Adding
  // first and checking afterwards could push the count past the limit for a moment.
  std::uint64_t running = slot.stdio_writers.load();
  while (running < kMaxStdioWriters) {
    if (slot.stdio_writers.compare_exchange_weak(running, running + 1)) return true;
  }
  return false;
}

// A writer's place in the slot's count, given back once: by the writer when
// it is done, or by its call as soon as the reply arrived (the frame is
// then written; the writer is only finishing), so that a caller that goes
// on at once with its next call does not find the place still taken.
struct WriterSeat {
  // Copies of a seat share this flag, so the copy in the job and the one kept by the call subtract
  // only once between them.
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
  void release(ServerSlot& slot) const {
    if (!released->exchange(true)) slot.stdio_writers.fetch_sub(1);
  }
};

// The body of one "mcp-stdio-write" thread: the stdin lock, the hand-over,
// the frame. Replies come through the reader; only failures are reported
// here, through the pending entry of the request.
void write_tool_call(const SlotPtr& slot, const Connection& conn, const ControlPtr& control,
                     std::int64_t id, const json::value& message, Clock::time_point end,
                     const WriterSeat& seat) {
  ::pthread_setname_np(::pthread_self(), "mcp-stdio-write");
  auto release_writer = [&] { seat.release(*slot); };
  // Waits for the pipe as long as the call waits: once it has ended, or its
  // wait was cancelled, the frame is dropped. The call notices either by
  // itself, so nothing is reported.
  auto lock = conn->lock_stdin(Clock::time_point::max(),
                               [&] { return interrupted(*slot, *control) || finished(*control); });
  if (!lock) {
    release_writer();
    return;
  }
  // Marked only once the pipe is held: a cancel that comes during the wait for the lock still
  // keeps the frame from going out.
  if (auto marked = mark_sent(*slot, *control); !marked) {
    lock->unlock();
    release_writer();
    conn->fail_one(id, marked.error());
    return;
  }
  auto written = conn->write_locked(*lock, message, end);
  // Unlocks only if the lock is still held after the write.
  if (lock->owns_lock()) lock->unlock();
  // The place is given back before a failure is reported, so a caller woken by fail_one can start
  // its next call at once.
  release_writer();
  if (!written) conn->fail_one(id, written.error().text);
}

// What the detached thread needs, held by the job itself: call_stdio_owned may return on a
// deadline or cancel while the writer still runs.
struct WriterJob {
  SlotPtr slot;
  Connection conn;
  ControlPtr control;
  std::int64_t id;
  json::value message;
  Clock::time_point end;
  WriterSeat seat;
};

// A writer needs little stack: a small one makes the thread of every call
// cheap to start.
constexpr std::size_t kWriterStack = 256 * 1024;

// Starts a detached "mcp-stdio-write" thread for the job; the system's text
// when it cannot.
[[nodiscard]] std::expected<void, std::string> start_writer(std::unique_ptr<WriterJob> job) {
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, kWriterStack);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = ::pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        // The thread takes ownership of the job here, so it is freed when the writer returns.
        std::unique_ptr<WriterJob> job(static_cast<WriterJob*>(raw));
        write_tool_call(job->slot, job->conn, job->control, job->id, job->message, job->end,
                        job->seat);
        return nullptr;
      },
      job.get());
  ::pthread_attr_destroy(&attributes);
  // pthread_create returns its error number instead of setting errno. On failure the job still
  // belongs to this function and is freed here; on success the thread may already have freed it,
  // so the pointer is only let go, not used.
  if (error != 0) return std::unexpected(platform::os_error_text(error));
  (void)job.release();
  return {};
}

}  // namespace

[[nodiscard]] std::expected<SlotPtr, McpRequestError> owned_slot(McpState& state,
                                                                 std::string_view id,
                                                                 const McpRequestContext& context) {
  auto slot = get(state, id);
  if (!slot) return refuse("mcp_unavailable", slot.error());
  const McpBinding& wanted = context.connection_binding;
  // The id alone is not enough: a slot with another generation or config digest is a different
  // connection from the one the caller was bound to. A closed slot gets the same answer.
  if ((*slot)->binding.generation != wanted.generation ||
      (*slot)->binding.config_digest != wanted.config_digest || (*slot)->closed.load())
    return refuse("mcp_binding_changed", kBindingChanged);
  return std::move(*slot);
}

[[nodiscard]] std::expected<ControlPtr, McpRequestError> request_control(
    ServerSlot& slot, const McpRequestContext& context) {
  if (invalid_context_text(context)) return refuse("mcp_invalid_scope", kInvalidScope);
  const std::string key = operation_key(context);
  // Lookup and insertion happen in one locked step, so a call and a cancel that arrive together
  // get the same control. Null stands for a full table, while a failed `with` means that the table
  // could not be read.
  auto found = slot.controls.with([&](auto& controls) -> ControlPtr {
    // Known keys are found before the limit is tested, so a running operation can still be
    // cancelled when the table is full.
    if (auto it = controls.find(key); it != controls.end()) return it->second;
    if (controls.size() >= kMaxOperationsPerSlot) return nullptr;
    auto control = std::make_shared<RequestControl>();
    controls.emplace(key, control);
    return control;
  });
  if (!found) return refuse("mcp_state_error", kStateUnavailable);
  if (!*found) return refuse("mcp_request_limit", kRequestLimit);
  return std::move(*found);
}

[[nodiscard]] std::expected<void, std::string> mark_sent(ServerSlot& slot,
                                                         RequestControl& control) {
  // Checking and setting under one lock orders this against a cancel: either the cancel comes
  // first and nothing is sent, or it comes later and sees `sent` as true.
  auto flags = control.lock();
  if (!flags) return std::unexpected(std::string(kStateUnavailable));
  if ((*flags)->waiting_cancelled || (*flags)->finished || slot.closed.load())
    return std::unexpected(std::string(kNotSent));
  (*flags)->sent = true;
  return {};
}

bool interrupted(ServerSlot& slot, RequestControl& control) {
  if (slot.closed.load()) return true;
  // Flags that cannot be read count as a cancel, so a wait never goes on without a way to stop it.
  return control.with_or([](ControlFlags& flags) { return flags.waiting_cancelled; }, true);
}

[[nodiscard]] Reply call_stdio_owned(const SlotPtr& slot, const Connection& conn,
                                     json::value params, std::chrono::milliseconds deadline,
                                     const ControlPtr& control) {
  const auto end = Clock::now() + deadline;
  const std::int64_t id = conn->next_request_id();
  auto [sender, receiver] = oneshot<Reply>();
  // Registered before anything is written, since a quick reply would otherwise find no entry to go
  // to.
  if (!conn->add_pending(id, std::move(sender)))
    return std::unexpected(std::string("MCP: pending unavailable"));
  // The lambda is run on the spot; it gathers the early returns so that each of them passes
  // through forget_pending below.
  Reply result = [&]() -> Reply {
    if (conn->closed()) return std::unexpected(std::string(kConnectionClosed));
    json::value message = json::object{
        {"id", id}, {"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", std::move(params)}};
    const WriterSeat seat;
    // A free pipe with room takes the frame at once, without a writer
    // thread: the same hand-over under the same lock, and nothing to wait
    // for.
    if (auto now = conn->write_now(message, [&] { return mark_sent(*slot, *control); })) {
      // No writer took a place in the count.
      seat.released->store(true);
      // The outer test tells whether write_now dealt with the frame at all, this one whether it
      // succeeded. An empty outer result leads to the writer thread.
      if (!*now) return std::unexpected(std::move(now->error()));
    } else {
      // The place is taken before the thread exists, so the limit also covers writers that are
      // still starting.
      if (!reserve_writer(*slot)) return std::unexpected(std::string(kWriterLimit));
      auto job = std::make_unique<WriterJob>(
          WriterJob{slot, conn, control, id, std::move(message), end, seat});
      if (auto started = start_writer(std::move(job)); !started) {
        // No thread ran that could give the place back, and this path returns without touching the
        // seat, so the count drops exactly once.
        slot->stdio_writers.fetch_sub(1);
        return std::unexpected(std::move(started.error()));
      }
    }
    // A cancel sets a flag but does not wake the receiver. Waiting in slices brings the loop back
    // to look at the flag and the clock.
    for (;;) {
      if (interrupted(*slot, *control)) return std::unexpected(std::string(kWaitCancelled));
      const auto now = Clock::now();
      if (now >= end) return std::unexpected(std::string(kCallDeadline));
      // The last slice is cut to the deadline: with 10 ms left and a longer slice, the wait ends
      // after 10 ms.
      auto got = receiver.recv_until(std::min(end, now + kCallWaitSlice));
      if (got) {
        // Only the server answers with a value: the frame went out whole.
        if (got->has_value()) seat.release(*slot);
        return std::move(*got);
      }
      // Closed means that the sender went away without a reply. Any other error is a slice that
      // ran out, and the loop goes round again.
      if (got.error() == OneshotError::Closed)
        return std::unexpected(std::string(kConnectionClosed));
    }
  }();
  // After a deadline or cancel the entry would otherwise stay behind, waiting for a reply that
  // nobody reads.
  conn->forget_pending(id);
  return result;
}

[[nodiscard]] std::expected<json::value, McpRequestError> mcp_call_tool(
    McpState& state, std::string_view id, std::string_view name, json::value arguments,
    const McpRequestContext& context) {
  auto slot = owned_slot(state, id, context);
  if (!slot) return std::unexpected(std::move(slot.error()));
  std::uint64_t deadline_ms = (*slot)->timeout_ms;
  if (context.timeout_ms) {
    // Refused before a control is created, so a bad deadline does not use up the operation key.
    if (*context.timeout_ms < kMinTimeoutMs || *context.timeout_ms > kMaxTimeoutMs)
      return refuse("mcp_invalid_deadline", kTimeoutRange);
    // The caller can only shorten the slot's timeout: with 60,000 ms on the slot, a request for
    // 10,000 gives 10,000, and one for 90,000 stays at 60,000.
    deadline_ms = std::min(deadline_ms, *context.timeout_ms);
  }
  auto control = request_control(**slot, context);
  if (!control) return std::unexpected(std::move(control.error()));
  {
    // This block must end before the call starts, because mark_sent takes the same lock.
    auto flags = (*control)->lock();
    if (!flags) return refuse("mcp_state_error", kStateUnavailable);
    // `accepted` is not reset when a call ends, so a repeated key is refused even then. The
    // refusal carries the first attempt's `sent`, which tells the caller whether the server may
    // have seen it.
    if ((*flags)->accepted) return refuse("mcp_duplicate_request", kDuplicate, (*flags)->sent);
    (*flags)->accepted = true;
    // A cancel may come before its call: mcp_cancel_request then creates the control and sets this
    // flag, and the call ends here unsent.
    if ((*flags)->waiting_cancelled) {
      (*flags)->finished = true;
      return refuse("mcp_cancelled", kCancelledBeforeSend);
    }
  }
  json::object params{{"arguments", std::move(arguments)}, {"name", name}};
  const std::chrono::milliseconds deadline(deadline_ms);
  auto reply = (*slot)->http
                   ? call_http_owned(*slot, std::move(params), deadline, *control)
                   : call_stdio_owned(*slot, (*slot)->conn, std::move(params), deadline, *control);
  bool sent = false;
  bool cancelled = false;
  {
    auto flags = (*control)->lock();
    // Without the flags nobody can tell whether the frame went out, so the refusal says that it
    // may have.
    if (!flags) return refuse("mcp_state_error", kStateUnavailable, true);
    (*flags)->finished = true;
    // Read in the same locked step that sets `finished`, so a later cancel can no longer change
    // the outcome reported below.
    sent = (*flags)->sent;
    cancelled = (*flags)->waiting_cancelled;
  }
  // A cancel or a closed slot outranks the reply: even a result that did arrive is dropped.
  if (cancelled || (*slot)->closed.load())
    return refuse("mcp_cancelled", kCancelledWhileWaiting, sent);
  if (!reply) return refuse("mcp_request_failed", reply.error(), sent);
  return std::move(*reply);
}

[[nodiscard]] std::expected<json::value, McpRequestError> mcp_cancel_request(
    McpState& state, std::string_view id, const McpRequestContext& context) {
  auto slot = owned_slot(state, id, context);
  if (!slot) return std::unexpected(std::move(slot.error()));
  // Creates the control when the call has not arrived yet, so that the call finds the cancel
  // waiting.
  auto control = request_control(**slot, context);
  if (!control) return std::unexpected(std::move(control.error()));
  auto flags = (*control)->lock();
  if (!flags) return refuse("mcp_state_error", kStateUnavailable, true);
  // A finished operation keeps its flag as it was, so a cancel that comes too late reports
  // `finished` true without marking the wait as cancelled.
  if (!(*flags)->finished) (*flags)->waiting_cancelled = true;
  // `effectCancelled` is a constant false: this only ends the wait on this side and tells the
  // server nothing. `sent` shows whether the tool may have run anyway.
  return json::object{{"effectCancelled", false},
                      {"finished", (*flags)->finished},
                      {"sent", (*flags)->sent},
                      {"waitingCancelled", (*flags)->waiting_cancelled}};
}

[[nodiscard]] Reply call(const Connection& conn, std::string_view method, json::value params,
                         std::chrono::seconds timeout) {
  return conn->request(method, std::move(params), timeout);
}

void notify(const Connection& conn) {
  conn->notify("notifications/initialized", kListTimeout);
}

[[nodiscard]] Reply call(HttpConn& conn, std::string_view method, json::value params,
                         std::chrono::seconds timeout) {
  return call_http(conn, method, std::move(params), timeout);
}

void notify(HttpConn& conn) {
  notify_http(conn);
}

[[nodiscard]] std::expected<std::vector<json::value>, std::string> mcp_list_tools(
    McpState& state, std::string_view id, const std::optional<McpBinding>& binding) {
  auto lifecycle_lock = lifecycle(state, id);
  if (!lifecycle_lock) return std::unexpected(std::move(lifecycle_lock.error()));
  // Held until the function returns, so others that need this server's lifecycle lock also wait
  // for the request below, which is given 20 seconds.
  auto held = (*lifecycle_lock)->lock();
  if (!held) return std::unexpected(std::string(kPoisonedText));
  // Looked up only after the lock is held, so a slot replaced while this call waited for it is not
  // used.
  auto slot = get(state, id);
  if (!slot) return std::unexpected(std::move(slot.error()));
  // Without a binding the current slot is accepted as it is.
  if (binding && *binding != (*slot)->binding) return std::unexpected(std::string(kListChanged));
  auto result = (*slot)->http ? call(*(*slot)->http, "tools/list", json::object{}, kListTimeout)
                              : call((*slot)->conn, "tools/list", json::object{}, kListTimeout);
  if (!result) return std::unexpected(std::move(result.error()));
  // A result without a "tools" array gives an empty list, not an error.
  std::vector<json::value> tools;
  if (const auto* object = result->if_object())
    if (const auto* listed = object->if_contains("tools"); listed && listed->is_array())
      tools.assign(listed->get_array().begin(), listed->get_array().end());
  return tools;
}

}  // namespace zendrik::mcp
