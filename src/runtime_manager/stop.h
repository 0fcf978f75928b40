// Stopping the runtime that holds a base URL's port, before a restart, an
// install or a start of another build.
#pragma once

#include <chrono>
#include <string_view>

#include "runtime_manager/runtime_state.h"

namespace zendrik::runtime_manager {

inline constexpr std::chrono::milliseconds kStopSystemTimeout{500};
inline constexpr std::chrono::seconds kShutdownRequestTimeout{2};
inline constexpr int kPortWaitProbes = 20;
inline constexpr std::chrono::milliseconds kPortWaitPause{250};

// True when the port of the (normalised) base URL is vacant at the end.
// - A base that is not local: false, nothing done.
// - The own child (taken out of the slot; a poisoned slot counts as empty):
//   stop_process_tree on the blocking pool, then the port wait.
// - No own child: a vacant port is true at once; otherwise only a runtime
//   that proves itself on /api/system (500 ms) gets one POST /api/shutdown
//   (2 s, outcome ignored) and then the port wait; anything else on the
//   port is left alone (false).
// Port wait: up to 20 probes, each one that is not vacant followed by a
// 250 ms pause. No lock is held across a wait; the error text and the
// install state are not touched. Blocking: call it on the blocking pool.
bool stop_runtime_for_restart(RuntimeState& state, std::string_view base_url);

}  // namespace zendrik::runtime_manager
