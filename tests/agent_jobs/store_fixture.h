// Job stores written by hand for the tests: records, output files and the
// store's files as bytes, to compare before and after an open.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "support/temp_dir.h"

namespace zendrik::agent_jobs::test {

// A record as the job start writes it, ended ("succeeded") unless changed.
boost::json::object record(std::string_view job_id, std::string_view state = "succeeded");

struct Store {
  zendrik::test::TempDir dir;
  std::filesystem::path folder = dir.path() / "agent-kernel-v1";
  std::filesystem::path jobs = folder / "jobs";

  Store();
  // Writes the record under the name its id hashes to, with an output file
  // holding `output`; answers the record's path.
  std::filesystem::path put(const boost::json::object& value, std::string_view output = "") const;
  // Writes bytes to jobs/name with mode 0600.
  std::filesystem::path raw(std::string_view name, std::string_view bytes) const;
  // Every entry of the store: name → bytes ("<link>" for links, "<dir>").
  std::map<std::string, std::string> files() const;
  std::string read(std::string_view name) const;
};

}  // namespace zendrik::agent_jobs::test
