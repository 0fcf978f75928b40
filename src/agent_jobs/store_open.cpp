// Jobs::open: the store folder, the quota settings, and every record, in
// two passes. The first reads and checks the records and changes nothing,
// so that a store over its quota is left as it was; the second moves the
// bad records aside and reconciles the jobs left running.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "agent_jobs/jobs.h"
#include "agent_jobs/process_tree.h"
#include "agent_jobs/store_files.h"
#include "lib/json.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zendrik::agent_jobs {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

void report_moved(std::string_view name, std::string_view reason) {
  std::fprintf(stderr, "zendrik: job record %.*s moved aside: %.*s\n",
               static_cast<int>(name.size()), name.data(), static_cast<int>(reason.size()),
               reason.data());
}

// Renames the entry `from` of the folder to `to` without following a link
// and without replacing anything already there.
bool rename_aside(int folder, const std::string& from, const std::string& to) {
  return ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0;
}

// The store folder under the private folder: made when missing, mode 0700,
// never a symbolic link.
[[nodiscard]] std::expected<fs::path, std::string> store_folder(const fs::path& private_folder) {
  const fs::path store = private_folder / kStoreFolder;
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(store, error))) return storage_unavailable();
  fs::create_directories(store, error);
  if (error) return storage_unavailable();
  struct stat meta {};
  if (::lstat(store.c_str(), &meta) != 0 || !S_ISDIR(meta.st_mode)) return storage_unavailable();
  if (::chmod(store.c_str(), 0700) != 0) return storage_unavailable();
  return store;
}

[[nodiscard]] std::expected<std::uint32_t, std::string> read_settings(const fs::path& path) {
  auto file = private_file(path, false);
  if (!file) return std::unexpected(std::move(file.error()));
  auto text = read_bounded(file->get(), kSettingsReadLimit);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_quota(*text);
}

// The quota: 256 without a settings file. A settings file that fails its
// checks is moved aside and the default quota written in its place.
[[nodiscard]] std::expected<std::uint32_t, std::string> load_quota(const fs::path& store,
                                                                   int folder) {
  const fs::path path = store / kSettingsName;
  struct stat meta {};
  if (::lstat(path.c_str(), &meta) != 0) return kDefaultQuota;
  auto quota = read_settings(path);
  if (quota) return quota;
  const std::string aside = std::string(kSettingsName) + "." + random_hex16() + ".bad";
  if (!rename_aside(folder, std::string(kSettingsName), aside)) return storage_unavailable();
  report_moved(kSettingsName, "not a valid quota settings file");
  const json::value settings = json::object{{"records", kDefaultQuota}, {"version", 1}};
  if (auto written = persist(path, settings); !written)
    return std::unexpected(std::move(written.error()));
  return kDefaultQuota;
}

// One ".json" entry as the first pass found it.
struct Entry {
  std::string name;
  fs::path stem;                       // the name without ".json"
  std::optional<json::object> record;  // when it passed the content checks
  std::string fault;                   // why it is moved aside; empty when good
  std::string project;
};

bool project_path(const json::object& record, std::string& out) {
  const json::value* binding = record.if_contains("binding");
  const json::value* request =
      binding && binding->is_object() ? binding->get_object().if_contains("request") : nullptr;
  const json::value* path =
      request && request->is_object() ? request->get_object().if_contains("path") : nullptr;
  if (!path || !path->is_string()) return false;
  out = std::string(path->get_string());
  return true;
}

// Reads and checks one record without changing anything.
Entry inspect(int folder, std::string name) {
  Entry entry;
  entry.stem = fs::path(name).stem();
  entry.name = std::move(name);
  std::size_t size = 0;
  auto file = private_file_at(folder, entry.name.c_str(), false, &size);
  if (!file) {
    entry.fault = "not a private file";
    return entry;
  }
  auto text = read_bounded(file->get(), kRecordLimit + 1, size);
  file->reset();
  if (!text) {
    entry.fault = "cannot be read";
    return entry;
  }
  if (text->size() > kRecordLimit) {
    entry.fault = "larger than 262144 bytes";
    return entry;
  }
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) {
    entry.fault = "not a JSON object";
    return entry;
  }
  json::object& record = parsed->get_object();
  const json::value* id = record.if_contains("jobId");
  const std::string stem = entry.stem.string();
  if (!id || !id->is_string() || !valid_job_id(id->get_string()) ||
      !platform::is_valid_utf8(stem) || stem != record_stem(id->get_string())) {
    entry.fault = "name does not match its job id";
    return entry;
  }
  // The output and project checks come after recovery, so a job left
  // running is reconciled even when they then move its record aside.
  if (!private_file_at(folder, (stem + ".output").c_str(), false)) {
    entry.fault = "output file missing or not private";
  } else if (!project_path(record, entry.project)) {
    entry.fault = "no project path";
  }
  entry.record = std::move(record);
  return entry;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Ends what is left of a job the last process left running and records
// that its outcome is unknown.
[[nodiscard]] std::expected<void, std::string> recover(const fs::path& path, json::object& record) {
  const json::value* recorded = record.if_contains("identity");
  const bool remaining = recorded && agent_job_process::still_running(*recorded);
  auto tree = agent_job_process::ProcessTree::from_record(record);
  tree.terminate();
  const bool verified = tree.wait_stopped();
  record["cleanupVerified"] = verified;
  record["children"] = tree.snapshot();
  record["state"] = "outcome_unknown";
  record["recoveredAt"] = now_ms();
  record["remainingProcess"] = remaining;
  return persist(path, record);
}

[[nodiscard]] std::expected<void, std::string> move_aside(int folder, const Entry& entry) {
  const std::string stem = entry.stem.string();
  const std::string hex = random_hex16();
  if (!rename_aside(folder, entry.name, stem + "." + hex + ".bad")) return storage_unavailable();
  const std::string output = stem + ".output";
  struct stat meta {};
  if (::fstatat(folder, output.c_str(), &meta, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(meta.st_mode) &&
      meta.st_nlink == 1) {
    if (!rename_aside(folder, output, stem + "." + hex + ".bad-output"))
      return storage_unavailable();
  }
  report_moved(entry.name, entry.fault);
  return {};
}

// The ".json" entries of the store (names only), or kStorageUnavailable.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> record_names(int folder) {
  platform::UniqueFd fd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!fd) return storage_unavailable();
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return storage_unavailable();
  fd.release();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const fs::path name(entry->d_name);
    if (name.extension() == ".json") names.emplace_back(entry->d_name);
    errno = 0;
  }
  const bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return storage_unavailable();
  return names;
}

}  // namespace

[[nodiscard]] std::expected<std::shared_ptr<Jobs>, std::string> Jobs::open(
    const fs::path& private_folder, JobHooks hooks) {
  auto store = store_folder(private_folder);
  if (!store) return std::unexpected(std::move(store.error()));
  // Every entry is reached beneath this descriptor, so nothing on the way
  // to the store is looked up again.
  const platform::UniqueFd folder(
      ::open(store->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return storage_unavailable();
  auto names = record_names(folder.get());
  if (!names) return std::unexpected(std::move(names.error()));

  // A settings file that would be moved aside is read here too, but moved
  // only once the records are known to fit: first the quota as it stands.
  std::uint32_t quota = kDefaultQuota;
  struct stat meta {};
  const fs::path settings = *store / kSettingsName;
  if (::lstat(settings.c_str(), &meta) == 0)
    quota = read_settings(settings).value_or(kDefaultQuota);

  std::vector<Entry> entries;
  std::size_t loaded = 0;
  for (std::string& name : *names) {
    if (loaded >= quota) return std::unexpected(std::string(kStorageLimit));
    Entry entry = inspect(folder.get(), std::move(name));
    if (entry.fault.empty()) ++loaded;
    entries.push_back(std::move(entry));
  }

  if (auto checked = load_quota(*store, folder.get()); !checked)
    return std::unexpected(checked.error());

  Table table;
  for (Entry& entry : entries) {
    if (entry.record && is_active(*entry.record)) {
      if (auto done = recover(*store / entry.name, *entry.record); !done)
        return std::unexpected(std::move(done.error()));
    }
    if (!entry.fault.empty()) {
      if (auto moved = move_aside(folder.get(), entry); !moved)
        return std::unexpected(std::move(moved.error()));
      continue;
    }
    const std::string stem = entry.stem.string();
    std::string id(entry.record->at("jobId").get_string());
    table.emplace(std::move(id),
                  std::make_shared<Job>(*store / entry.name, *store / (stem + ".output"),
                                        std::move(entry.project), std::move(*entry.record)));
  }
  return std::make_shared<Jobs>(std::move(*store), std::move(table), quota, std::move(hooks));
}

}  // namespace zendrik::agent_jobs
