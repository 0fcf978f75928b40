// The project tools' commands in the command table.
#pragma once

namespace zendrik {
class CommandTable;
}

namespace zendrik::agent_tools {

// project_authorize_command, project_authorize_job, project_run_command,
// project_search and project_edit_file.
void register_commands(CommandTable& table);

}  // namespace zendrik::agent_tools
