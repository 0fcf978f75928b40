// Jobs::start: the checks of a start request in their fixed order, under
// the job table's lock from the replay check to the running record, and
// the hand-over of the spawned child to its runner thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "agent_jobs/process_tree.h"
#include "agent_jobs/runner.h"
#include "agent_jobs/store_files.h"
#include "agent_tools/job_request.h"
#include "agent_tools/json_equal.h"
#include "agent_tools/permits.h"
#include "lib/app_context.h"
#include "lib/json.h"
#include "lib/oneshot.h"
#include "lib/state_registry.h"

namespace zendrik::agent_jobs {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

const json::value& field(const json::value& object, std::string_view key) {
  static const json::value null;
  if (!object.is_object()) return null;
  const json::value* found = object.get_object().if_contains(key);
  return found ? *found : null;
}

bool id_text(const json::value& value) {
  return value.is_string() &&
         valid_job_id(std::string_view(value.get_string().data(), value.get_string().size()));
}

// The canonical request the permits bind and the validator checks.
json::object request_object(const json::value& request) {
  const json::value& route = field(request, "route");
  const json::value& args = field(request, "args");
  const json::value& name = field(route, "name");
  const bool command_tool = name.is_string() && name.get_string() == kCommandTool;
  const json::value& mode = field(args, "mode");
  json::object object;
  object["path"] = field(args, "root");
  object["command"] = field(args, "command");
  object["timeoutSecs"] = derived_timeout(field(args, "timeout_seconds"), command_tool);
  if (command_tool)
    object["mode"] = "command";
  else if (mode.is_string())
    object["mode"] = mode;
  else
    object["mode"] = "command";
  object["readyUrl"] = command_tool ? json::value() : field(args, "ready_url");
  return object;
}

bool enough_space(const JobHooks& hooks, const fs::path& path) {
  const auto free = hooks.available(path);
  return free && *free >= kMinFreeBytes;
}

// Binds 127.0.0.1:port and closes the listener at once.
bool port_free(std::uint16_t port) {
  const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
         ::listen(fd.get(), 1) == 0;
}

// The reserved output file: 32 blocks of zeros, flushed.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> reserve_output(const fs::path& path) {
  auto file = private_file(path, true);
  if (!file) return file;
  static const std::vector<char> zeros(kReadSize, '\0');
  for (std::size_t done = 0; done < kOutputLimit; done += kReadSize) {
    if (::pwrite(file->get(), zeros.data(), zeros.size(), static_cast<off_t>(done)) !=
        static_cast<ssize_t>(zeros.size()))
      return storage_unavailable();
  }
  if (::fsync(file->get()) != 0) return storage_unavailable();
  return file;
}

// What the runner thread and start say to each other: the child's pid (or
// why it was not spawned) one way; then whether to run it, and, when not,
// that its group has ended.
struct Handover {
  OneshotSender<std::expected<pid_t, std::string>> spawned;
  OneshotReceiver<bool> go;
  OneshotSender<bool> ended;
};

void runner_thread(std::shared_ptr<Job> job, agent_sandbox::SandboxedCommand command,
                   std::optional<boost::urls::url> ready_url, Handover handover) {
  auto child = platform::spawn(command.child_command());
  if (!child) {
    (void)handover.spawned.send(std::unexpected(std::move(child.error())));
    return;
  }
  (void)handover.spawned.send(child->pid());
  auto word = handover.go.recv();
  if (!word || !*word) {
    agent_sandbox::terminate_group(*child);
    (void)handover.ended.send(true);
    return;
  }
  run_job(std::move(job), std::move(*child), std::move(command), std::move(ready_url));
}

// Removes the oldest ended jobs (by "startedAt", then id) until the table
// has a free place below `quota`: the record file first, then its output.
[[nodiscard]] std::expected<void, std::string> prune(Jobs::Table& table, std::size_t quota) {
  struct Ended {
    std::uint64_t started = 0;
    std::string id;
  };
  std::vector<Ended> ended;
  for (const auto& [id, job] : table) {
    auto copy = job->record.with([](json::object& record) -> std::optional<std::uint64_t> {
      if (is_active(record)) return std::nullopt;
      const json::value* at = record.if_contains("startedAt");
      return at && at->is_uint64() ? at->get_uint64()
             : at && at->is_int64()
                 ? static_cast<std::uint64_t>(std::max<std::int64_t>(at->get_int64(), 0))
                 : 0;
    });
    if (copy && *copy) ended.push_back({**copy, id});
  }
  std::sort(ended.begin(), ended.end(), [](const Ended& a, const Ended& b) {
    return std::tie(a.started, a.id) < std::tie(b.started, b.id);
  });
  for (const Ended& oldest : ended) {
    if (table.size() < quota) break;
    const auto it = table.find(oldest.id);
    if (::unlink(it->second->record_path.c_str()) != 0 && errno != ENOENT)
      return storage_unavailable();
    if (::unlink(it->second->output_path.c_str()) != 0 && errno != ENOENT)
      return storage_unavailable();
    table.erase(it);
  }
  if (table.size() >= quota) return err(kHistoryLimit);
  return {};
}

}  // namespace

[[nodiscard]] std::expected<json::object, std::string> Jobs::start(
    AppHandle* app, const json::value& request, const std::atomic<bool>* stopped) {
  const JobHooks& hooks = *hooks_;
  const json::value& scope = field(request, "scope");
  const json::value& run_id = field(request, "runId");
  const json::value& job_id = field(request, "jobId");
  // The run's key, against the shutting-down flag and cancelled runs.
  const std::string run_key = to_json(json::array{scope, run_id});
  auto stopping = [&] { return shutting_down_.load() || (stopped && stopped->load()); };
  if (stopping()) return err(kRunCancelled);
  auto cancelled =
      cancelled_runs_.with([&](std::set<std::string>& runs) { return runs.contains(run_key); });
  if (!cancelled) return err(kJobUnavailable);
  if (*cancelled) return err(kRunCancelled);
  // Ids, then the request the permits bind.
  if (!id_text(job_id) || !id_text(run_id)) return err(kInvalidRequest);
  const std::string id(job_id.get_string());
  json::object job_request = request_object(request);
  auto validated = agent_tools::job_request(job_request);
  if (!validated) return std::unexpected(std::move(validated.error()));
  // Free space where the job writes.
  const fs::path& project = validated->approved.project_folder;
  if (!enough_space(hooks, project) || !enough_space(hooks, store_)) return err(kDiskSpace);
  // The binding a replay must match.
  json::object binding{{"operationId", field(request, "operationId")},
                       {"request", job_request},
                       {"runId", run_id},
                       {"scope", scope}};

  // Starts are serialised from here to the running record.
  std::optional<Guarded<Table>::Guard> held;
  if (auto locked = table_.lock(); locked)
    held.emplace(std::move(*locked));
  else
    return err(kJobUnavailable);
  Table& table = **held;
  // A stop of this caller that began before this lock sees no job of ours,
  // so the start must not go on.
  if (stopping()) return err(kRunCancelled);
  // A replay answers the job as it is.
  if (const auto it = table.find(id); it != table.end()) {
    auto same = it->second->record.with([&](json::object& record) {
      const json::value* bound = record.if_contains("binding");
      return bound && agent_tools::json_equal(*bound, binding);
    });
    if (!same) return err(kJobUnavailable);
    if (!*same) return err(kBindingChanged);
    return agent_jobs::status(*it->second);
  }
  // The record quota; at its cap the oldest ended records make room.
  auto quota = quota_.with([](std::uint32_t& q) { return q; });
  if (!quota) return err(kJobUnavailable);
  if (table.size() >= *quota) {
    if (*quota < kMaxQuota) return err(kHistoryLimit);
    if (auto pruned = prune(table, *quota); !pruned) return std::unexpected(pruned.error());
  }
  // Active jobs.
  std::size_t active = 0;
  for (const auto& [other_id, job] : table)
    if (job->record.with_or([](json::object& r) { return is_active(r); }, false)) ++active;
  if (active >= kMaxActiveJobs) return err(kJobLimit);
  // Permission: spent for good once consumed.
  const json::value& route = field(request, "route");
  const json::value& automatic = field(request, "automatic");
  if (automatic.is_bool() && automatic.get_bool()) {
    const json::value& permission = field(route, "permission");
    if (!permission.is_string() || permission.get_string() != "allow")
      return err(kPermissionRequired);
  } else {
    const json::value& permit = field(request, "permit");
    if (!permit.is_string() || app == nullptr) return err(kPermissionRequired);
    const std::string permit_text(permit.get_string());
    const json::value& name = field(route, "name");
    if (name.is_string() && name.get_string() == kCommandTool) {
      auto store = app->states().get<agent_tools::AgentCommandAccessState>();
      if (!store) return err(kPermissionRequired);
      auto spent = store->consume(permit_text, job_request.at("path").as_string(),
                                  job_request.at("command").as_string(),
                                  job_request.at("timeoutSecs").to_number<std::uint64_t>());
      if (!spent) return std::unexpected(std::move(spent.error()));
    } else {
      auto store = app->states().get<agent_tools::AgentJobState>();
      if (!store) return err(kPermissionRequired);
      auto spent = store->consume(permit_text, job_request);
      if (!spent) return std::unexpected(std::move(spent.error()));
    }
  }
  // A server's port, then the sandbox.
  std::optional<std::uint16_t> port;
  if (validated->ready_url) {
    port = validated->ready_url->port_number();
    if (!port_free(*port)) return err(kPortBusy);
  }
  auto prepared = agent_sandbox::SandboxedCommand::prepare(validated->approved, port);
  if (!prepared) return err(kSandboxUnavailable);
  // Standard input from the null device, both outputs to pipes.
  prepared->child_command()
      .set_stdin(platform::Stdio::null)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::pipe);
  // The job's files: the output reserved whole.
  const std::string stem = record_stem(id);
  const fs::path record_path = store_ / (stem + ".json");
  const fs::path output_path = store_ / (stem + ".output");
  const bool output_existed = ::access(output_path.c_str(), F_OK) == 0;
  auto reserved = reserve_output(output_path);
  // An output file this start made is removed again when no record names
  // it, so the same id can start later.
  auto drop_output = [&] {
    if (!output_existed) (void)::unlink(output_path.c_str());
  };
  if (!reserved) {
    drop_output();
    return std::unexpected(std::move(reserved.error()));
  }
  // The "starting" record.
  std::optional<std::string> url;
  if (validated->ready_url) url = std::string(validated->ready_url->buffer());
  json::object record{{"binding", binding},
                      {"command", job_request.at("command")},
                      {"exit_code", nullptr},
                      {"identity", nullptr},
                      {"jobId", id},
                      {"mode", job_request.at("mode")},
                      {"operationId", field(request, "operationId")},
                      {"outputBytes", 0},
                      {"outputLimit", kOutputLimit},
                      {"processScope", prepared->process_scope()},
                      {"ready", false},
                      {"runId", run_id},
                      {"sandbox", prepared->metadata()},
                      {"scope", scope},
                      {"seconds", 0},
                      {"startedAt", now()},
                      {"state", "starting"},
                      {"timed_out", false},
                      {"timeoutSeconds", 0},
                      {"url", url ? json::value(*url) : json::value()},
                      {"version", 1}};
  std::uint64_t limit = job_request.at("timeoutSecs").to_number<std::uint64_t>();
  const json::value& deadline = field(request, "activeDeadlineMs");
  std::optional<std::uint64_t> deadline_ms;
  if (deadline.is_uint64()) deadline_ms = deadline.get_uint64();
  if (deadline.is_int64() && deadline.get_int64() >= 0)
    deadline_ms = static_cast<std::uint64_t>(deadline.get_int64());
  if (deadline_ms) limit = std::min(limit, *deadline_ms / 1000 + (*deadline_ms % 1000 != 0));
  record["timeoutSeconds"] = limit;
  if (auto written = hooks.persist(record_path, record); !written) {
    drop_output();
    return std::unexpected(std::move(written.error()));
  }
  // The job joins the table for good.
  auto job = std::make_shared<Job>(record_path, output_path, project.string(), std::move(record));
  job->hooks = hooks_;
  table.emplace(id, job);

  // The runner thread spawns the job and owns it from then on.
  auto [spawned_tx, spawned_rx] = oneshot<std::expected<pid_t, std::string>>();
  auto [go_tx, go_rx] = oneshot<bool>();
  auto [ended_tx, ended_rx] = oneshot<bool>();
  auto not_started = [&]() -> std::expected<json::object, std::string> {
    auto done = update(*job, [](json::object& r) {
      r["state"] = "failed";
      r["error"] = kNotStarted;
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return agent_jobs::status(*job);
  };
  try {
    std::thread(runner_thread, job, std::move(*prepared), validated->ready_url,
                Handover{std::move(spawned_tx), std::move(go_rx), std::move(ended_tx)})
        .detach();
  } catch (const std::system_error&) {
    return not_started();
  }
  // The spawn.
  auto pid = spawned_rx.recv();
  if (!pid || !*pid) return not_started();
  // The process's identity.
  auto identity = agent_job_process::identity(static_cast<std::uint32_t>(**pid));
  if (!identity) {
    (void)go_tx.send(false);
    (void)ended_rx.recv();
    auto done = update(*job, [](json::object& r) { r["state"] = "outcome_unknown"; });
    if (!done) return std::unexpected(std::move(done.error()));
    return agent_jobs::status(*job);
  }
  // Running.
  auto running = update(*job, [&](json::object& r) {
    r["identity"] = *identity;
    r["state"] = "running";
  });
  if (!running) {
    (void)go_tx.send(false);
    (void)ended_rx.recv();
    // The group is gone: the job must not stay "running" in memory.
    (void)update(*job, [](json::object& r) { r["state"] = "outcome_unknown"; });
    return err(kEffectUnknown);
  }
  (void)go_tx.send(true);
  held.reset();
  reserved->reset();

  // A command job answers now; a server job once it is ready.
  if (job_request.at("mode") != "server") return agent_jobs::status(*job);
  const auto give_up = std::chrono::steady_clock::now() + kReadyWait;
  for (;;) {
    auto view = agent_jobs::status(*job);
    if (!view) return view;
    const json::value* ready = view->if_contains("ready");
    const json::value* state = view->if_contains("state");
    if ((ready && *ready == true) || !state || *state != "running") return view;
    if (std::chrono::steady_clock::now() >= give_up) {
      job->cancel_requested.store(true);
      return err(kServerNotReady);
    }
    std::this_thread::sleep_for(kReadyPoll);
  }
}

}  // namespace zendrik::agent_jobs
