// The services the agent engine's executor reaches, as this build fills
// them: the kernel's defaults (public-address guard), the folder's job
// registry (opened once per process and folder), the
// workbench's bounded file read for "ProjectRead", the project tools whose
// search is agent_tools', whose folder listing and folder creation are the
// workbench's and whose job tools are the registry's, the web tools of
// web_research, and the MCP client for MCP tools.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "agent_kernel/native_services.h"

namespace zendrik::agent_jobs {
class Jobs;
class JobStores;
}  // namespace zendrik::agent_jobs

namespace zendrik::web_research {
class PageCache;
class WebResearchState;
}  // namespace zendrik::web_research

namespace zendrik {

// agent_tools' search, the workbench's list_files and make_dir, and the job
// tools of `jobs` (unavailable without one).
std::shared_ptr<agent_kernel::ProjectTools> workbench_project_tools(
    std::shared_ptr<agent_jobs::Jobs> jobs = nullptr);

// The workbench's project_read_file behind "ProjectRead".
std::shared_ptr<agent_kernel::ProjectFiles> workbench_files();

// The executor's view of a folder's job registry: the eight job requests,
// and a shutdown that stops every job (waiting up to 3 s) and refuses this
// launch's later starts, while the registry stays open for a relaunch.
std::shared_ptr<agent_kernel::JobRegistry> store_jobs(std::shared_ptr<agent_jobs::Jobs> jobs);

// The web fetch, search and browser list behind "zendrik-web", over the
// given state and page cache (the registry's, which the interface's
// commands use). Without an application handle the browser list answers
// "browser runtime unavailable" and no worker is asked.
std::shared_ptr<agent_kernel::WebTools> web_research_tools(
    std::shared_ptr<web_research::WebResearchState> state,
    std::shared_ptr<web_research::PageCache> cache);

// The MCP client behind the executor's calls of MCP tools: the servers in
// the application's MCP state, each call sent at most once.
std::shared_ptr<agent_kernel::McpTools> mcp_client_tools();

// The factory agent_kernel::register_states takes: a launch's services for
// the engine whose private folder is `folder`. Every launch on one folder
// shares the job registry that `stores` opened at the first; a failed open
// is tried again at the next launch. Every launch shares `web` too (the web
// tools stay unavailable without it).
agent_kernel::ServicesFactory executor_services(
    std::shared_ptr<agent_jobs::JobStores> stores,
    std::shared_ptr<agent_kernel::WebTools> web = nullptr);

// The exit routine's kernel step as this build composes it: the engine's
// stop (its executor stops its jobs), then the shutdown of every job
// registry of the process (no later start; each job stopped, waiting up to
// 3 s), also when no engine is held.
void kernel_and_jobs_exit_step(AppHandle& app);

}  // namespace zendrik
