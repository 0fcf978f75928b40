#pragma once

#include "lib/startup.h"

namespace zendrik {

// The first steps of every process that answers commands, in their fixed
// order: ignore SIGPIPE, adopt the login shell's PATH (before any other
// thread exists), prepare the HTTP client, register the states and build the
// command table. The core lives until the process ends.
AppCore& start_process();

// The process's start-up routine; returns the exit status for main().
int run(int argc, char** argv);

}  // namespace zendrik
