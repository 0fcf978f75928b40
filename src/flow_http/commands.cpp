/*
 * Binds the scenario HTTP request to its command name as an asynchronous command.
 */
#include "flow_http/flow_http.h"

#include "lib/command_table.h"

namespace zendrik::flow_http {

void register_commands(CommandTable& table) {
  table.async("flow_http_request", &flow_http_request);
}

}  // namespace zendrik::flow_http
