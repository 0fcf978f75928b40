// The bookkeeping of sign-ins that wait in AuthState: the loopback cancel
// handles beside the deep-link map, the removal a flow does when its wait
// ends, and Cancel, which ends every waiting sign-in of both kinds.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "auth/auth_state.h"
#include "auth/callback_wait.h"

namespace zendrik::auth {

// Keeps the loopback sign-in's wait where Cancel finds it; gives the number
// to forget it by. Fails with the poisoned-lock text.
[[nodiscard]] std::expected<std::uint64_t, std::string> register_loopback_wait(
    AuthState& state, std::shared_ptr<CallbackWait> wait);
void forget_loopback_wait(AuthState& state, std::uint64_t id);

// Removes the deep-link entry stored under the OAuth state, if any (a
// poisoned lock is passed over).
void forget_desktop_auth_callback(AuthState& state, const std::string& oauth_state);

// Ends every waiting sign-in: the deep-link entries are dropped (their flows
// observe "closed") and every loopback wait that has not yet received its
// request is cancelled (its listener closes). True when at least one sign-in
// was ended. A poisoned map is left alone and counts for nothing. Never
// blocks on anything but the two map locks.
bool auth_oauth_cancel(AuthState& state);

}  // namespace zendrik::auth
