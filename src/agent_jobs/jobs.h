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
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "lib/guarded.h"

namespace zendrik::agent_jobs {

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
      const std::filesystem::path& private_folder);

  Jobs(std::filesystem::path store, Table table, std::uint32_t quota)
      : store_(std::move(store)), table_(std::move(table)), quota_(quota) {}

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

 private:
  std::filesystem::path store_;
  Guarded<Table> table_;
  Guarded<std::set<std::string>> cancelled_runs_;
  Guarded<std::uint32_t> quota_;
  std::atomic<bool> shutting_down_{false};
};

// What every query answers for a job: a copy of its record without
// "binding" and "processScope"; "ready" false while a server job runs; and
// once the job has ended, "output": the first min("outputBytes", 262,144)
// bytes of its output file, invalid UTF-8 replaced. The output file is read
// after the job's lock is released.
[[nodiscard]] std::expected<boost::json::object, std::string> status(Job& job);

}  // namespace zendrik::agent_jobs
