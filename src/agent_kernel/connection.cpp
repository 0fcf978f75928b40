#include "agent_kernel/connection.h"

#include <thread>

#include <boost/json/object.hpp>

#include "agent_kernel/frame_reader.h"
#include "agent_kernel/frames.h"
#include "lib/json.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;

namespace {

const std::string kDisconnected = "Kernel disconnected; saved state retained";

// One line from the engine; false ends the reader.
bool handle_line(const std::string& line, const WriterSender& sender,
                 const std::shared_ptr<NativeExecutor>& executor, PendingTable& pending) {
  auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) return false;
  json::object& frame = parsed->get_object();
  if (frame.contains("nativeId")) {
    NativeExecutor::dispatch(sender, executor, std::move(frame));
    return true;
  }
  const json::value* id = frame.if_contains("id");
  if (!id || !id->is_string()) return false;
  Outcome outcome = take_reply_outcome(frame);
  const std::string key(id->get_string());
  // A poisoned table holds no waiter this reply could reach (requests are
  // refused at entry then), so the reply is dropped.
  (void)pending.with([&](auto& table) {
    const auto it = table.find(key);
    if (it == table.end()) return;  // nobody waits: late or shutdown reply
    auto slot = std::move(it->second);
    table.erase(it);
    slot.send(std::move(outcome));
  });
  return true;
}

void run_reader(WriterSender sender, platform::UniqueFd output,
                std::shared_ptr<NativeExecutor> executor, std::shared_ptr<PendingTable> pending) {
  FrameReader reader(output.get());
  for (;;) {
    auto line = reader.read_frame();
    if (!line) break;
    if (!handle_line(*line, sender, executor, *pending)) break;
  }
  executor->shutdown();
  // A poisoned table holds no waiter to tell; nothing is left to clear.
  (void)pending->with([](auto& table) {
    for (auto& [id, slot] : table) slot.send(std::unexpected(kDisconnected));
    table.clear();
  });
  output.reset();
}

}  // namespace

[[nodiscard]] Outcome Connection::request(const json::value& payload) const {
  const std::string id = random_hex_id();
  auto [slot, reply] = oneshot<Outcome>();
  auto frame = request_frame(id, payload);
  if (!frame) return std::unexpected(frame.error());
  const auto entered =
      pending_->with([&](auto& table) { table.insert_or_assign(id, std::move(slot)); });
  if (!entered) return std::unexpected(std::string("Kernel state unavailable"));
  // A poisoned table is never read again, so a slot left in it is harmless.
  auto forget = [&] { (void)pending_->with([&](auto& table) { table.erase(id); }); };
  if (!sender_.offer(std::move(*frame))) {
    forget();
    return std::unexpected(
        std::string("Kernel writer is unavailable or busy; command was not queued"));
  }
  // The reply is waited for asleep. Looking for it awake for the first
  // 250 us spared one wake-up (about 20 us of the p50) but cost two to three
  // times the processor time per request (kernel_round_trip's rows).
  auto outcome = reply.recv_until(std::chrono::steady_clock::now() + kRequestWait);
  forget();
  if (!outcome)
    return std::unexpected(std::string("Kernel response unavailable; command was not retried"));
  return std::move(*outcome);
}

void start_reader(WriterSender sender, platform::UniqueFd output,
                  std::shared_ptr<NativeExecutor> executor, std::shared_ptr<PendingTable> pending) {
  std::thread(run_reader, std::move(sender), std::move(output), std::move(executor),
              std::move(pending))
      .detach();
}

Connection start_transport(platform::UniqueFd input, platform::UniqueFd output,
                           std::shared_ptr<NativeExecutor> executor) {
  WriterSender sender = start_writer(std::move(input));
  auto pending = std::make_shared<PendingTable>();
  start_reader(sender, std::move(output), std::move(executor), pending);
  return Connection(std::move(sender), std::move(pending));
}

}  // namespace zendrik::agent_kernel
