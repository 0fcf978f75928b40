#include "auth/pending_sign_ins.h"

#include <vector>

namespace zendrik::auth {

[[nodiscard]] std::expected<std::uint64_t, std::string> register_loopback_wait(
    AuthState& state, std::shared_ptr<CallbackWait> wait) {
  auto id = state.loopback->with([&](LoopbackWaitMap& map) {
    const std::uint64_t drawn = map.next_id++;
    map.waits.emplace(drawn, std::move(wait));
    return drawn;
  });
  if (!id) return std::unexpected(std::string(kPoisonedText));
  return *id;
}

void forget_loopback_wait(AuthState& state, std::uint64_t id) {
  (void)state.loopback->with([&](LoopbackWaitMap& map) { map.waits.erase(id); });
}

void forget_desktop_auth_callback(AuthState& state, const std::string& oauth_state) {
  // The sender is destroyed after the lock is released.
  auto taken = state.pending->with([&](auto& map) {
    std::optional<CallbackSender> sender;
    if (auto it = map.find(oauth_state); it != map.end()) {
      sender.emplace(std::move(it->second));
      map.erase(it);
    }
    return sender;
  });
  (void)taken;
}

bool auth_oauth_cancel(AuthState& state) {
  // Deep links: the senders leave the map under the lock and are dropped
  // after it, which wakes their flows with "closed".
  auto dropped = state.pending->with([](auto& map) {
    std::map<std::string, CallbackSender> out;
    out.swap(map);
    return out;
  });
  bool ended = dropped && !dropped->empty();

  // Loopback: the handles are copied out, then cancelled outside the lock;
  // each flow removes its own handle when its wait ends.
  auto waits = state.loopback->with([](LoopbackWaitMap& map) {
    std::vector<std::shared_ptr<CallbackWait>> out;
    for (auto& [id, wait] : map.waits) out.push_back(wait);
    return out;
  });
  if (waits) {
    for (auto& wait : *waits)
      if (wait->cancel()) ended = true;
  }
  return ended;
}

}  // namespace zendrik::auth
