/*
 * Builds job stores directly on disk, without the code under test that starts jobs, and reads them
 * back as bytes. A test takes a record, changes fields as needed and hands it to put, which writes
 * it and its output through raw; files then gives a snapshot to compare. The names and the JSON
 * form come from the store's own record_stem and to_sorted_json, so an open finds the files where
 * it expects them.
 */
#include "agent_jobs/store_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "agent_jobs/jobs.h"
#include "lib/json.h"

namespace zendrik::agent_jobs::test {

namespace fs = std::filesystem;
namespace json = boost::json;

json::object record(std::string_view job_id, std::string_view state) {
  // The command, mode and time limit appear here and again at the top level of the record. A test
  // that changes one has to consider the other.
  json::object request{{"command", "make test"},
                       {"mode", "command"},
                       {"path", "/project"},
                       {"readyUrl", nullptr},
                       {"timeoutSecs", 60}};
  return json::object{
      {"version", 1},
      {"jobId", job_id},
      {"scope", json::object{{"accountId", "a"}}},
      {"runId", "run-1"},
      {"operationId", nullptr},
      {"binding", json::object{{"operationId", nullptr},
                               {"request", request},
                               {"runId", "run-1"},
                               {"scope", json::object{{"accountId", "a"}}}}},
      {"mode", "command"},
      {"command", "make test"},
      {"state", state},
      {"startedAt", 1},
      {"timeoutSeconds", 60},
      {"outputBytes", 0},
      {"outputLimit", 262144},
      {"identity", nullptr},
      {"exit_code", nullptr},
      {"timed_out", false},
      {"seconds", 0},
      {"ready", false},
      {"url", nullptr},
      {"sandbox", json::object{}},
      {"processScope", json::object{{"kind", "pid-namespace"}}},
  };
}

Store::Store() {
  fs::create_directories(jobs);
  // Set explicitly, because the mode of a newly created directory depends on the umask.
  fs::permissions(jobs, fs::perms::owner_all);
}

fs::path Store::raw(std::string_view name, std::string_view bytes) const {
  const fs::path path = jobs / name;
  // An existing file is emptied first, so writing a name again replaces its content.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.close();
  // A new file's mode depends on the umask, and the store refuses files that are not private.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path;
}

fs::path Store::put(const json::object& value, std::string_view output) const {
  // The value needs a string under jobId. Putting the same id twice overwrites both files.
  const std::string stem = record_stem(value.at("jobId").as_string());
  raw(stem + ".output", output);
  return raw(stem + ".json", to_sorted_json(value));
}

std::map<std::string, std::string> Store::files() const {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(jobs)) {
    const std::string name = entry.path().filename().string();
    // Links are tested first because is_directory follows them, and a link to a folder would be
    // listed as a folder.
    if (entry.is_symlink())
      out[name] = "<link>";
    else if (entry.is_directory())
      out[name] = "<dir>";
    else
      out[name] = read(name);
  }
  return out;
}

std::string Store::read(std::string_view name) const {
  // A missing file reads as an empty string, not as an error.
  std::ifstream in(jobs / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace zendrik::agent_jobs::test
