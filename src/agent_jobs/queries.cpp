// The registry's read and stop operations: one job's status and output
// pages, a run's list, and the cancellation of a job, of a run and of
// every job. No two of the registry's locks are held at once here.
#include <algorithm>
#include <thread>
#include <vector>

#include "agent_jobs/runner.h"
#include "agent_jobs/store_files.h"
#include "agent_tools/json_equal.h"
#include "lib/json.h"
#include "platform/text.h"

namespace zendrik::agent_jobs {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

// Hands out a reference to a shared null when the parent is no object or lacks the key, so lookups
// can be chained, as in member(member(request, "args"), "job_id"), without checks between.
// Otherwise the reference points into `object` and lives no longer than it.
const json::value& member(const json::value& object, std::string_view key) {
  static const json::value null;
  if (!object.is_object()) return null;
  const json::value* found = object.get_object().if_contains(key);
  return found ? *found : null;
}

std::optional<std::string> string_at(const json::value& object, std::string_view key) {
  const json::value& value = member(object, key);
  if (!value.is_string()) return std::nullopt;
  return std::string(value.get_string());
}

// Negative numbers, fractions and strings count as absent, so a caller's default applies: an
// "offset" of -1 is read as 0 in Jobs::output.
std::optional<std::uint64_t> unsigned_at(const json::value& object, std::string_view key) {
  const json::value& value = member(object, key);
  if (value.is_uint64()) return value.get_uint64();
  if (value.is_int64() && value.get_int64() >= 0) return value.get_int64();
  return std::nullopt;
}

// The record belongs to this scope and run (an absent scope is null).
bool owned_by(const json::object& record, const json::value& scope, std::string_view run_id) {
  static const json::value null;
  const json::value* recorded_scope = record.if_contains("scope");
  const json::value* recorded_run = record.if_contains("runId");
  // A missing scope matches a null one, but a missing or non-string "runId" matches no run.
  return agent_tools::json_equal(recorded_scope ? *recorded_scope : null, scope) && recorded_run &&
         recorded_run->is_string() && recorded_run->get_string() == run_id;
}

// "jobId", else "args"."job_id": the first string.
std::optional<std::string> named_job(const json::value& request) {
  if (auto id = string_at(request, "jobId")) return id;
  return string_at(member(request, "args"), "job_id");
}

// A view without a string "state" counts as not active, which ends the wait in Jobs::cancel.
bool active_state(const json::object& view) {
  const json::value* state = view.if_contains("state");
  return state && state->is_string() &&
         (state->get_string() == "running" || state->get_string() == "starting");
}

// Waits until none of `jobs` is active, or the deadline; true when none is.
bool wait_inactive(const std::vector<std::shared_ptr<Job>>& jobs, Clock::time_point deadline) {
  for (;;) {
    const bool any = std::any_of(jobs.begin(), jobs.end(), [](const std::shared_ptr<Job>& job) {
      // The fallback false lets a job whose record cannot be accessed count as inactive, so it
      // does not hold up the wait for the others.
      return job->record.with_or([](json::object& r) { return is_active(r); }, false);
    });
    if (!any) return true;
    // Tested after the scan, so the jobs are looked at once even if the deadline has already
    // passed.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kCancelPoll);
  }
}

}  // namespace

// Finds a job and checks that it belongs to the caller; status, output and cancel all go through
// here. An error from find is passed on as it is, a null pointer means not found, and a job of
// another scope or run gives kScopeMismatch.
[[nodiscard]] std::expected<std::shared_ptr<Job>, std::string> Jobs::get(
    const json::value& scope, std::string_view run_id, const std::string& job_id) {
  auto found = find(job_id);
  if (!found) return found;
  if (!*found) return err(kNotFound);
  auto owned =
      (*found)->record.with([&](json::object& record) { return owned_by(record, scope, run_id); });
  if (!owned) return err(kJobUnavailable);
  if (!*owned) return err(kScopeMismatch);
  return found;
}

[[nodiscard]] std::expected<json::object, std::string> Jobs::status(const json::value& request) {
  const auto run_id = string_at(request, "runId");
  const auto job_id = named_job(request);
  if (!run_id || !job_id) return err(kInvalidRequest);
  auto job = get(member(request, "scope"), *run_id, *job_id);
  if (!job) return std::unexpected(std::move(job.error()));
  return agent_jobs::status(**job);
}

[[nodiscard]] std::expected<json::object, std::string> Jobs::output(const json::value& request) {
  const json::value& args = member(request, "args");
  const auto job_id = string_at(args, "job_id");
  const auto run_id = string_at(request, "runId");
  if (!job_id || !run_id) return err(kInvalidRequest);
  auto job = get(member(request, "scope"), *run_id, *job_id);
  if (!job) return std::unexpected(std::move(job.error()));
  // The record stays locked while the page is read, so "outputBytes"
  // cannot move under it.
  auto record = (*job)->record.lock();
  if (!record) return err(kJobUnavailable);
  std::uint64_t total = 0;
  if (const json::value* bytes = (*record)->if_contains("outputBytes")) {
    if (bytes->is_uint64()) total = bytes->get_uint64();
    if (bytes->is_int64() && bytes->get_int64() >= 0) total = bytes->get_int64();
  }
  const std::uint64_t offset = unsigned_at(args, "offset").value_or(0);
  // An offset equal to the total is valid and gives an empty page, so a caller can come back with
  // the last "nextOffset" to ask whether more has arrived.
  if (offset > total) return err(kInvalidCursor);
  std::uint64_t limit = kDefaultPage;
  // A limit of 0 is raised to 1, so a page advances whenever bytes are left.
  if (auto asked = unsigned_at(args, "limit"))
    limit = std::clamp<std::uint64_t>(*asked, 1, kMaxPage);
  // The subtraction cannot wrap, as offset is at most total here. With 100 bytes in total, offset
  // 80 and limit 50, n is 20, "nextOffset" 100 and "hasMore" false.
  const std::uint64_t n = std::min(limit, total - offset);
  auto file = private_file((*job)->output_path, false);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(file->get(), bytes.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    // End of file before n bytes means that the file is shorter than "outputBytes" says, which is
    // reported as a storage error instead of a short page.
    if (r <= 0) return storage_unavailable();
    got += static_cast<std::size_t>(r);
  }
  json::object page;
  page["hasMore"] = offset + n < total;
  page["jobId"] = *job_id;
  // Offsets count bytes in the file, not the length of "text", which can differ after the
  // conversion to UTF-8.
  page["nextOffset"] = offset + n;
  page["offset"] = offset;
  page["text"] = platform::lossy_utf8(bytes);
  return page;
}

[[nodiscard]] std::expected<json::object, std::string> Jobs::list(const json::value& scope,
                                                                  std::string_view run_id) {
  // Only the shared pointers are copied under the table's lock. The records are locked after it is
  // released, and the pointers keep the jobs alive even if the table drops them meanwhile.
  auto jobs = table_.with([](Table& table) {
    std::vector<std::shared_ptr<Job>> out;
    for (const auto& [id, job] : table) out.push_back(job);
    return out;
  });
  if (!jobs) return err(kJobUnavailable);
  json::array views;
  for (const auto& job : *jobs) {
    auto owned =
        job->record.with([&](json::object& record) { return owned_by(record, scope, run_id); });
    // A job whose record cannot be accessed is left out, as is one of another run; a failing
    // status of an owned job, however, fails the whole list.
    if (!owned || !*owned) continue;
    auto view = agent_jobs::status(*job);
    if (!view) return view;
    view->erase("output");
    views.push_back(std::move(*view));
  }
  auto limit = quota();
  if (!limit) return std::unexpected(std::move(limit.error()));
  // Counts the records of every scope and run, not just the jobs listed, because the limit is set
  // against the whole table. It is read under a new lock, so it may already differ from the copy
  // above.
  auto records = table_.with([](Table& table) { return table.size(); });
  if (!records) return err(kJobUnavailable);
  json::object quota_view{{"limit", *limit}, {"maximum", kMaxQuota}, {"records", *records}};
  return json::object{{"jobs", std::move(views)}, {"quota", std::move(quota_view)}};
}

// Only raises a flag and then polls: run_job sees the flag in its next cycle, kills the processes
// and writes the final state. A job that has already ended returns its view on the first pass.
// kCancelUnknown means that the job was still active at the deadline; the flag stays set.
[[nodiscard]] std::expected<json::object, std::string> Jobs::cancel(const json::value& request) {
  const auto run_id = string_at(request, "runId");
  const auto job_id = named_job(request);
  if (!run_id || !job_id) return err(kInvalidRequest);
  auto job = get(member(request, "scope"), *run_id, *job_id);
  if (!job) return std::unexpected(std::move(job.error()));
  (*job)->cancel_requested.store(true);
  const auto deadline = Clock::now() + kCancelWait;
  for (;;) {
    auto view = agent_jobs::status(**job);
    if (!view || !active_state(*view)) return view;
    if (Clock::now() >= deadline) return err(kCancelUnknown);
    std::this_thread::sleep_for(kCancelPoll);
  }
}

[[nodiscard]] std::expected<json::object, std::string> Jobs::cancel_run(const json::value& scope,
                                                                        std::string_view run_id) {
  // The JSON text of the pair keeps scope and run id apart by its own quoting, so two different
  // pairs cannot run together into one key.
  const std::string key = to_json(json::array{scope, json::string(run_id)});
  // The mark is set before the table is copied. In the other order, a job added between the two
  // steps could miss both the mark and the copy.
  if (!cancelled_runs_.with([&](std::set<std::string>& runs) { runs.insert(key); }))
    return err(kJobUnavailable);
  auto jobs = table_.with([](Table& table) {
    std::vector<std::shared_ptr<Job>> out;
    for (const auto& [id, job] : table) out.push_back(job);
    return out;
  });
  if (!jobs) return err(kJobUnavailable);
  std::vector<std::shared_ptr<Job>> run;
  for (const auto& job : *jobs) {
    if (job->record.with_or([&](json::object& r) { return owned_by(r, scope, run_id); }, false))
      run.push_back(job);
  }
  // Every job is asked to stop before any is waited for, so one slow job
  // does not keep the others running.
  for (const auto& job : run) job->cancel_requested.store(true);
  // One deadline covers all jobs of the run together, not kCancelWait for each.
  if (!wait_inactive(run, Clock::now() + kCancelWait)) return err(kCancelUnknown);
  json::array views;
  for (const auto& job : run) {
    auto view = agent_jobs::status(*job);
    if (!view) return view;
    views.push_back(std::move(*view));
  }
  return json::object{{"jobs", std::move(views)}};
}

[[nodiscard]] std::expected<json::object, std::string> Jobs::increase_quota(
    const json::value& scope, std::string_view run_id) {
  // The limit is raised first, so the "quota" in the returned list already shows the new value.
  if (auto raised = increase_quota(); !raised) return std::unexpected(std::move(raised.error()));
  return list(scope, run_id);
}

void Jobs::stop_all() {
  // If the table cannot be accessed, the empty fallback leaves nothing to stop or wait for.
  auto jobs = table_.with_or(
      [](Table& table) {
        std::vector<std::shared_ptr<Job>> out;
        for (const auto& [id, job] : table) out.push_back(job);
        return out;
      },
      std::vector<std::shared_ptr<Job>>{});
  for (const auto& job : jobs) job->cancel_requested.store(true);
  (void)wait_inactive(jobs, Clock::now() + kCancelWait);
}

void Jobs::shutdown() {
  // Set before stop_all copies the table, since a job added after that copy would not be asked to
  // stop.
  shutting_down_.store(true);
  stop_all();
}

}  // namespace zendrik::agent_jobs
