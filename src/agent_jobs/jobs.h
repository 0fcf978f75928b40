// The registry of background jobs: the store under the engine's private
// folder ("jobs", one record and one output file per job, and the quota
// settings), opened once with the recovery of jobs a previous process left
// running, and the in-memory table, cancelled runs, quota and shutting-down
// flag that the job runner and queries share.
//
// Locks: the table, the cancelled runs, the quota and each job's record
// have one Guarded each, and no two of them are ever held at once. A
// poisoned lock answers kJobUnavailable.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "lib/guarded.h"
#include "platform/unique_fd.h"

namespace zendrik {
class AppHandle;
}

namespace zendrik::agent_jobs {

struct Job;

// What the registry and its jobs call to reach the disk, and one pause,
// given to the registry when it is made so that tests can make them fail
// or wait. Every member left empty takes the normal behaviour.
struct JobHooks {
  // Writes a record whole (persist).
  std::function<std::expected<void, std::string>(const std::filesystem::path&,
                                                 const boost::json::value&)>
      persist;
  // Opens a job's output file for the runner (a private file, not made).
  std::function<std::expected<platform::UniqueFd, std::string>(const std::filesystem::path&)>
      open_output;
  // Free bytes of the file system that holds a path (available).
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> available;
  // Called by a runner after its job's processes are gone and before its
  // final record is written.
  std::function<void(Job&)> before_final;
};

// `hooks` with every empty member filled with the normal behaviour.
std::shared_ptr<const JobHooks> complete_hooks(JobHooks hooks = {});

// The quota of a store without settings, its cap, and the floor a settings
// file may name.
inline constexpr std::uint32_t kDefaultQuota = 256;
inline constexpr std::uint32_t kMaxQuota = 4096;

// 1 to 256 ASCII letters, digits, "_", ":" or "-".
bool valid_job_id(std::string_view id);

// The record file name's stem of a job: the SHA-256 hex of its id.
std::string record_stem(std::string_view job_id);

struct Job {
  std::filesystem::path record_path;  // H.json
  std::filesystem::path output_path;  // H.output
  // The project folder: the record's "binding"."request"."path".
  std::string project;
  Guarded<boost::json::object> record;
  std::atomic<bool> cancel_requested{false};
  // The registry's disk access; the normal one until the registry sets its
  // own.
  std::shared_ptr<const JobHooks> hooks = complete_hooks();

  Job(std::filesystem::path record, std::filesystem::path output, std::string project,
      boost::json::object value)
      : record_path(std::move(record)),
        output_path(std::move(output)),
        project(std::move(project)),
        record(std::move(value)) {}
};

// Whether a record's "state" is "starting" or "running".
bool is_active(const boost::json::object& record);

// The quota a settings file's text names: {"records": N, "version": 1} with
// both integers and N from 256 to 4096; else kStorageUnavailable.
[[nodiscard]] std::expected<std::uint32_t, std::string> parse_quota(std::string_view text);

class Jobs {
 public:
  using Table = std::map<std::string, std::shared_ptr<Job>>;

  // Opens (creating) the store under `private_folder` and loads every
  // record, reconciling those left "starting" or "running". A record that
  // fails the store's rules is moved aside (renamed, never followed, to
  // "<stem>.<16 hex>.bad", with one line on stderr) and the open goes on; a
  // store folder that is a link, more records than the quota, or a failed
  // move or rewrite fail the whole open.
  [[nodiscard]] static std::expected<std::shared_ptr<Jobs>, std::string> open(
      const std::filesystem::path& private_folder, JobHooks hooks = {});

  Jobs(std::filesystem::path store, Table table, std::uint32_t quota, JobHooks hooks = {});

  const std::filesystem::path& store() const { return store_; }
  Guarded<Table>& table() { return table_; }
  Guarded<std::set<std::string>>& cancelled_runs() { return cancelled_runs_; }
  std::atomic<bool>& shutting_down() { return shutting_down_; }

  [[nodiscard]] std::expected<std::uint32_t, std::string> quota();
  // Doubles the quota (at most kMaxQuota) and writes it to the settings
  // file; on failure the old quota stays. Answers the new quota.
  [[nodiscard]] std::expected<std::uint32_t, std::string> increase_quota();

  // The job of this id, if the table holds one.
  [[nodiscard]] std::expected<std::shared_ptr<Job>, std::string> find(const std::string& job_id);

  // Jobs "starting" or "running"; a job whose lock is poisoned counts as
  // inactive.
  [[nodiscard]] std::expected<std::size_t, std::string> active_count();

  const std::shared_ptr<const JobHooks>& hooks() const { return hooks_; }

  // Starts a background job from the engine's start request (runner.h
  // describes the runner): the job's status view, or a bare job_ code.
  // `app` holds the permit stores (none: only automatic jobs start).
  // `stopped`, when given, is the caller's own stop flag: once it is set
  // (before stop_all), starts are refused with "job_run_cancelled", checked
  // again under the table's lock so that no start slips past stop_all.
  [[nodiscard]] std::expected<boost::json::object, std::string> start(
      AppHandle* app, const boost::json::value& request,
      const std::atomic<bool>* stopped = nullptr);

  // The job of this id when its record's scope and run match.
  [[nodiscard]] std::expected<std::shared_ptr<Job>, std::string> get(
      const boost::json::value& scope, std::string_view run_id, const std::string& job_id);
  // The status view of the job a request names ("jobId", else
  // "args"."job_id").
  [[nodiscard]] std::expected<boost::json::object, std::string> status(
      const boost::json::value& request);
  // A page of a job's captured output ("args"."job_id", "offset", "limit").
  [[nodiscard]] std::expected<boost::json::object, std::string> output(
      const boost::json::value& request);
  // The run's jobs and the record quota.
  [[nodiscard]] std::expected<boost::json::object, std::string> list(
      const boost::json::value& scope, std::string_view run_id);
  // Asks the job to stop and waits up to 3 s for it to end.
  [[nodiscard]] std::expected<boost::json::object, std::string> cancel(
      const boost::json::value& request);
  // Refuses the run's later starts, asks each of its jobs to stop, then
  // waits once (3 s) for all of them.
  [[nodiscard]] std::expected<boost::json::object, std::string> cancel_run(
      const boost::json::value& scope, std::string_view run_id);
  // Raises the quota, then answers what list answers.
  [[nodiscard]] std::expected<boost::json::object, std::string> increase_quota(
      const boost::json::value& scope, std::string_view run_id);
  // Asks every job to stop and waits up to 3 s, without refusing later
  // starts: what an engine's executor does when its engine stops, so that
  // a relaunched engine can start jobs again.
  void stop_all();
  // The process's end: refuses every later start, then stop_all.
  void shutdown();

 private:
  std::filesystem::path store_;
  Guarded<Table> table_;
  Guarded<std::set<std::string>> cancelled_runs_;
  Guarded<std::uint32_t> quota_;
  std::atomic<bool> shutting_down_{false};
  std::shared_ptr<const JobHooks> hooks_;
};

// What every query answers for a job: a copy of its record without
// "binding" and "processScope"; "ready" false while a server job runs; and
// once the job has ended, "output": the first min("outputBytes", 262,144)
// bytes of its output file, invalid UTF-8 replaced. The output file is read
// after the job's lock is released.
[[nodiscard]] std::expected<boost::json::object, std::string> status(Job& job);

}  // namespace zendrik::agent_jobs
