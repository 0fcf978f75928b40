/*
 * Tracks which MCP server instance runs under each id and decides who may register, find or stop
 * it. A start enters its connection with enter_starting, builds a slot with new_slot and passes it
 * to finish_start, which moves it from the starting list to the running map; a stop takes it out
 * and closes it. Start and stop of one id take turns on the lock from lifecycle(), taken before
 * the registry lock. The closing flag is tested under the registry lock, so an exit and a start in
 * progress cannot miss each other.
 */
#include "mcp/state.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "mcp/stdio.h"

namespace zendrik::mcp {

namespace json = boost::json;

namespace {

std::unexpected<std::string> poisoned() {
  return std::unexpected(std::string(kPoisonedText));
}

std::string not_running(std::string_view id) {
  return fmt::format("MCP-сервер «{}» не запущен", id);
}

}  // namespace

[[nodiscard]] std::expected<LifecycleLock, std::string> lifecycle(McpState& state,
                                                                  std::string_view id) {
  if (id.empty() || id.size() > kMaxServerIdBytes)
    return std::unexpected(std::string("MCP: invalid server id"));
  auto found =
      state.lifecycle_locks.with([&](auto& locks) -> std::expected<LifecycleLock, std::string> {
        // A known id is answered before the limit is tested, so it still works when the table is
        // full. Entries stay after a stop, hence the limit counts distinct ids named, not servers
        // running.
        if (auto it = locks.find(std::string(id)); it != locks.end()) return it->second;
        if (locks.size() >= kMaxServerIds)
          return std::unexpected(std::string("MCP: server lifecycle limit"));
        auto lock = std::make_shared<Guarded<bool>>(false);
        locks.emplace(std::string(id), lock);
        return lock;
      });
  if (!found) return poisoned();
  return std::move(*found);
}

// The caller gets its own share of the slot, which stays valid after a concurrent stop but may be
// closed by then.
[[nodiscard]] std::expected<SlotPtr, std::string> get(McpState& state, std::string_view id) {
  auto found = state.registry.with([&](McpState::Registry& registry) -> SlotPtr {
    auto it = registry.servers.find(std::string(id));
    return it == registry.servers.end() ? nullptr : it->second;
  });
  if (!found) return poisoned();
  if (!*found) return std::unexpected(not_running(id));
  return std::move(*found);
}

SlotPtr new_slot(McpState& state, Connection conn, const json::value& config,
                 std::uint64_t timeout_ms) {
  auto slot = std::make_shared<ServerSlot>();
  const std::uint64_t n = state.generation_counter.fetch_add(1);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative count and a stray minus between the separators,
  // so it becomes 0. The counter tells apart slots made in the same nanosecond: process 4711 at
  // 5000 ns with n = 2 gives "4711-5000-2".
  const auto nanos = std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  slot->binding.generation = fmt::format("{}-{}-{}", ::getpid(), nanos, n);
  slot->binding.config_digest = config_digest(config);
  slot->conn = std::move(conn);
  slot->timeout_ms = timeout_ms;
  return slot;
}

SlotPtr new_slot(McpState& state, std::shared_ptr<HttpConn> http, const json::value& config,
                 std::uint64_t timeout_ms) {
  SlotPtr slot = new_slot(state, Connection(), config, timeout_ms);
  slot->http = std::move(http);
  return slot;
}

[[nodiscard]] std::expected<Connection, std::string> enter_starting(
    McpState& state, const std::function<std::expected<Connection, std::string>()>& open) {
  auto guard = state.registry.lock();
  if (!guard) return poisoned();
  if (state.closing.load()) return std::unexpected(std::string(kApplicationClosing));
  auto conn = open();
  if (conn) (*guard)->starting.push_back(*conn);
  return conn;
}

void leave_starting(McpState& state, const Connection& conn) {
  (void)state.registry.with(
      [&](McpState::Registry& registry) { std::erase(registry.starting, conn); });
}

void close_slot(ServerSlot& slot) {
  // Stop, exit and a refused start may reach the same slot; the exchange lets the first caller
  // through and the others return.
  if (slot.closed.exchange(true)) return;
  if (slot.conn) slot.conn->close();
}

[[nodiscard]] std::expected<json::value, std::string> finish_start(McpState& state,
                                                                   std::string_view id,
                                                                   const SlotPtr& slot,
                                                                   json::value initialize_result) {
  auto guard = state.registry.lock();
  if (!guard) {
    // Nobody could find this slot any more: close it rather than leak the
    // child.
    close_slot(*slot);
    return poisoned();
  }
  McpState::Registry& registry = **guard;
  // Leaving the starting list and entering the map happen under one hold of the lock, so an exit
  // finds the connection in one place or the other.
  std::erase(registry.starting, slot->conn);
  if (state.closing.load()) {
    close_slot(*slot);
    return std::unexpected(std::string(kApplicationClosing));
  }
  if (!initialize_result.is_object()) {
    close_slot(*slot);
    return std::unexpected(std::string("MCP: invalid initialize result"));
  }
  initialize_result.get_object()["_zendrikBinding"] = binding_json(slot->binding);
  registry.servers.insert_or_assign(std::string(id), slot);
  return initialize_result;
}

[[nodiscard]] std::expected<void, std::string> stop_locked(McpState& state, std::string_view id) {
  // The slot is taken out under the lock but closed after its release, since closing waits for the
  // child to die. An id with no slot counts as success.
  auto removed = state.registry.with([&](McpState::Registry& registry) -> SlotPtr {
    auto node = registry.servers.extract(std::string(id));
    return node.empty() ? nullptr : std::move(node.mapped());
  });
  if (!removed) return poisoned();
  if (*removed) close_slot(**removed);
  return {};
}

[[nodiscard]] std::expected<void, std::string> mcp_stop_server(
    McpState& state, std::string_view id, const std::optional<McpBinding>& binding) {
  auto lock = lifecycle(state, id);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto held = (*lock)->lock();
  if (!held) return poisoned();
  // With a binding, a slot whose binding differs, as after a restart, is left running, and a
  // missing server is an error; without one, a missing server is accepted.
  if (binding) {
    auto slot = get(state, id);
    if (!slot) return std::unexpected(std::move(slot.error()));
    if ((*slot)->binding != *binding)
      return std::unexpected(std::string("MCP: connection changed before stop"));
  }
  return stop_locked(state, id);
}

[[nodiscard]] std::expected<std::vector<std::string>, std::string> mcp_running_servers(
    McpState& state) {
  auto ids = state.registry.with([](McpState::Registry& registry) {
    std::vector<std::string> out;
    out.reserve(registry.servers.size());
    for (const auto& [id, slot] : registry.servers) out.push_back(id);
    return out;
  });
  if (!ids) return poisoned();
  return std::move(*ids);
}

[[nodiscard]] std::expected<McpBinding, std::string> background_binding(
    McpState& state, std::string_view id, const McpBinding& recorded) {
  auto slot = get(state, id);
  if (!slot) return std::unexpected(std::move(slot.error()));
  // A restart with the same configuration passes, and the caller gets the new generation, not the
  // recorded one.
  if ((*slot)->binding.config_digest != recorded.config_digest)
    return std::unexpected(std::string("MCP configuration changed"));
  return (*slot)->binding;
}

void shutdown_all(McpState& state) {
  // The flag goes up before the lock is taken: a start that locks later sees it, and one that
  // locked earlier has left its connection in the registry emptied here. The closing itself runs
  // outside the lock.
  state.closing.store(true);
  auto taken = state.registry.with(
      [](McpState::Registry& registry) { return std::exchange(registry, McpState::Registry{}); });
  if (!taken) return;
  for (auto& [id, slot] : taken->servers) close_slot(*slot);
  for (auto& conn : taken->starting) conn->close();
}

}  // namespace zendrik::mcp
