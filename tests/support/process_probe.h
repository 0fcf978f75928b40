// Questions about other processes, answered from /proc: whether one still
// runs and whether anything of a process group is left. A zombie counts as
// ended (it runs no more; only its parent's wait is missing).
#pragma once

#include <sys/types.h>

namespace zendrik::test {

// Whether `pid` names a process that has not ended.
bool process_running(pid_t pid);

// Whether any process of group `group` has not ended.
bool group_alive(pid_t group);

}  // namespace zendrik::test
