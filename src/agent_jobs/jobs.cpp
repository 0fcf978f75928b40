/*
 * Keeps the in-memory half of the background job registry: it fills in the disk hooks, checks ids
 * and quota settings, looks jobs up, counts the active ones and builds the view a query answers.
 * Table, quota and records sit behind separate locks, so methods copy what they need under one
 * lock and go on after releasing it. Raising the quota is the exception: it holds its lock across
 * the disk write. A lock that can't be taken becomes an error, except in the active count, which
 * skips that job.
 */
#include "agent_jobs/jobs.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "agent_jobs/runner.h"
#include "agent_jobs/store_files.h"
#include "lib/json.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace zendrik::agent_jobs {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

std::unexpected<std::string> job_unavailable() {
  return std::unexpected(std::string(kJobUnavailable));
}

// An integer JSON value (never a double, whatever its value).
std::optional<std::int64_t> integer(const json::value* value) {
  // Unsigned values above INT64_MAX give nullopt instead of wrapping to a negative number.
  if (!value) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64() && value->get_uint64() <= INT64_MAX)
    return static_cast<std::int64_t>(value->get_uint64());
  return std::nullopt;
}

}  // namespace

// An empty before_final stays empty, so it must be tested before it is called.
std::shared_ptr<const JobHooks> complete_hooks(JobHooks hooks) {
  if (!hooks.persist)
    hooks.persist = [](const fs::path& path, const json::value& record) {
      return persist(path, record);
    };
  if (!hooks.open_output)
    hooks.open_output = [](const fs::path& path) { return private_file(path, false); };
  if (!hooks.available) hooks.available = [](const fs::path& path) { return available(path); };
  return std::make_shared<const JobHooks>(std::move(hooks));
}

Jobs::Jobs(fs::path store, Table table, std::uint32_t quota, JobHooks hooks)
    : store_(std::move(store)),
      table_(std::move(table)),
      quota_(quota),
      hooks_(complete_hooks(std::move(hooks))) {
  (void)table_.with([&](Table& jobs) {
    // Replaces the default hooks each job was built with, so loaded jobs and the registry share
    // one set.
    for (auto& [id, job] : jobs) job->hooks = hooks_;
  });
}

bool valid_job_id(std::string_view id) {
  if (id.empty() || id.size() > 256) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-';
  });
}

std::string record_stem(std::string_view job_id) {
  // An id may hold ":" and run to 256 characters; the digest is always 64 hex digits, whatever the
  // id.
  return platform::sha256_hex(job_id);
}

bool is_active(const json::object& record) {
  const json::value* state = record.if_contains("state");
  // A missing or non-string state counts as inactive.
  return state && state->is_string() &&
         (state->get_string() == "starting" || state->get_string() == "running");
}

[[nodiscard]] std::expected<std::uint32_t, std::string> parse_quota(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return storage_unavailable();
  const json::object& settings = parsed->get_object();
  const auto version = integer(settings.if_contains("version"));
  const auto records = integer(settings.if_contains("records"));
  // An empty version also compares unequal to 1, so a missing or non-integer one is refused here.
  // Records of 256 passes; 255 and 256.0 do not.
  if (version != 1 || !records || *records < kDefaultQuota || *records > kMaxQuota)
    return storage_unavailable();
  return static_cast<std::uint32_t>(*records);
}

[[nodiscard]] std::expected<std::uint32_t, std::string> Jobs::quota() {
  auto value = quota_.with([](std::uint32_t& q) { return q; });
  if (!value) return job_unavailable();
  return *value;
}

[[nodiscard]] std::expected<std::uint32_t, std::string> Jobs::increase_quota() {
  auto guard = quota_.lock();
  if (!guard) return job_unavailable();
  // 256 becomes 512, 3000 becomes 4096, and 4096 stays as it is but is still written.
  const std::uint32_t raised = std::min(**guard * 2, kMaxQuota);
  const json::value settings = json::object{{"records", raised}, {"version", 1}};
  // Written before the value in memory changes, so a failed write leaves both callers and later
  // raises on the old quota.
  if (auto written = persist(store_ / kSettingsName, settings); !written)
    return std::unexpected(std::move(written.error()));
  **guard = raised;
  return raised;
}

[[nodiscard]] std::expected<std::shared_ptr<Job>, std::string> Jobs::find(
    const std::string& job_id) {
  auto job = table_.with([&](Table& table) -> std::shared_ptr<Job> {
    const auto it = table.find(job_id);
    // An unknown id is a success holding a null pointer, so callers must check the pointer as well
    // as the error.
    return it == table.end() ? nullptr : it->second;
  });
  if (!job) return job_unavailable();
  return *job;
}

[[nodiscard]] std::expected<std::size_t, std::string> Jobs::active_count() {
  // The job pointers are copied out so that no job lock is taken while the
  // table's is held.
  auto jobs = table_.with([](Table& table) {
    std::vector<std::shared_ptr<Job>> out;
    out.reserve(table.size());
    for (const auto& [id, job] : table) out.push_back(job);
    return out;
  });
  if (!jobs) return job_unavailable();
  std::size_t active = 0;
  for (const auto& job : *jobs) {
    if (job->record.with_or([](json::object& r) { return is_active(r); }, false)) ++active;
  }
  return active;
}

[[nodiscard]] std::expected<json::object, std::string> status(Job& job) {
  auto copy = job.record.with([](json::object& record) { return record; });
  if (!copy) return job_unavailable();
  json::object view = std::move(*copy);
  const json::value* mode = view.if_contains("mode");
  const json::value* state = view.if_contains("state");
  // Worked out before "ready" is inserted, since an insert may move the object's storage and
  // invalidate mode and state.
  const bool running = state && *state == "running";
  if (mode && *mode == "server" && running) view["ready"] = false;
  if (!is_active(view)) {
    std::size_t wanted = 0;
    if (const json::value* bytes = view.if_contains("outputBytes")) {
      // The count may be stored as either integer kind. 300,000 is cut to 262,144; a missing or
      // negative count leaves 0.
      if (bytes->is_uint64()) wanted = std::min<std::uint64_t>(bytes->get_uint64(), kOutputLimit);
      if (bytes->is_int64() && bytes->get_int64() >= 0)
        wanted = std::min<std::uint64_t>(bytes->get_int64(), kOutputLimit);
    }
    auto file = private_file(job.output_path, false);
    if (!file) return std::unexpected(std::move(file.error()));
    auto bytes = read_bounded(file->get(), wanted);
    // A file shorter than the record claims is an error, not a shorter output.
    if (!bytes || bytes->size() != wanted) return storage_unavailable();
    view["output"] = platform::lossy_utf8(*bytes);
  }
  view.erase("binding");
  view.erase("processScope");
  return view;
}

}  // namespace zendrik::agent_jobs
