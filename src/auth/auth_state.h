// The managed state of sign-in and the secure store.
//
// The sign-ins that wait for a deep-link callback: a map from the OAuth
// "state" value to the sending end of the waiting flow's completion channel.
// Beside it, not in it, the cancel handles of the loopback sign-ins, so that
// Cancel reaches them too while no deep link can ever complete one. Then the
// refresh lock, the secure store's remembered account and the notices about
// the site-origin setting.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/site.h"
#include "lib/fifo_mutex.h"
#include "lib/guarded.h"
#include "lib/oneshot.h"

namespace zendrik::auth {

// What a waiting sign-in receives once: the callback URL, or a failure text.
using CallbackCompletion = std::expected<std::string, std::string>;
using CallbackSender = OneshotSender<CallbackCompletion>;
using CallbackReceiver = OneshotReceiver<CallbackCompletion>;

using PendingCallbacks = Guarded<std::map<std::string, CallbackSender>>;

class CallbackWait;

// The loopback sign-ins that wait for their browser request, by a number
// each registration draws.
struct LoopbackWaitMap {
  std::map<std::uint64_t, std::shared_ptr<CallbackWait>> waits;
  std::uint64_t next_id = 0;
};
using LoopbackWaits = Guarded<LoopbackWaitMap>;

// SECRET_ACCOUNT (secure_store.h): the account the secure-store commands
// remember, never written to disk. Every use holds the lock only to copy or
// replace the text; a poisoned lock reads as "no account remembered" and
// ignores writes.
using RememberedAccount = Guarded<std::optional<std::string>>;

// Flows keep their own handle to the maps, so each lives as long as its
// longest holder; commands hold the whole state while they run.
struct AuthState {
  static constexpr std::string_view kStateName = "AuthState";
  std::shared_ptr<PendingCallbacks> pending = std::make_shared<PendingCallbacks>();
  std::shared_ptr<LoopbackWaits> loopback = std::make_shared<LoopbackWaits>();
  FifoMutex refresh_lock;  // refresh_lock.h
  RememberedAccount secret_account;
  SiteOriginNotices site_notices;
};

}  // namespace zendrik::auth
