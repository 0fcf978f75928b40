// The interface's web tool commands: the browser list, one page read window
// by window, and a web search. Each answers the tool's JSON value or its
// first error text; the kernel gate inside each tool comes before anything
// else, so only the main window's own page gets past it.
#pragma once

#include "lib/command_table.h"

namespace zendrik::web_research {

// Binds "web_browsers", "web_fetch" and "web_search". They block for seconds
// (network reads, a browser worker), so all three are async: the dispatcher
// runs them on the blocking pool.
void register_commands(CommandTable& table);

}  // namespace zendrik::web_research
