// Stopping a child together with every process of its group.
#pragma once

#include <chrono>

#include "platform/process.h"

namespace zendrik::runtime_manager {

inline constexpr std::chrono::milliseconds kTreeStopPoll{50};
inline constexpr std::chrono::seconds kTreeStopLimit{4};

// Ends a child that leads its own process group (as the runtime and the
// doctor's component do), with its whole group:
// - SIGTERM to the group, then a look every 50 ms (steady clock) for 4 s;
// - once the leader has exited, SIGKILL to the group (this sweeps a worker
//   that ignored SIGTERM), then the leader is reaped;
// - at the deadline, SIGKILL to the group, then platform::terminate.
// The exit is seen with waitid(WNOWAIT): the unreaped leader keeps the group
// id reserved until the sweep has been sent, so the id cannot have passed to
// another group in between. Signals go through killpg; no program is run.
// Blocks up to about 4 s; reports nothing.
void stop_process_tree(platform::Child& child);

}  // namespace zendrik::runtime_manager
