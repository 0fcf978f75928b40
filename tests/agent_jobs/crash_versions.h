// The records the crash writer writes: version n of a job is a fixture
// record with "n" and a padding whose length changes with n, so that a torn
// or mixed file cannot pass for any version.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <boost/json/object.hpp>

#include "agent_jobs/store_fixture.h"

namespace zendrik::agent_jobs::test {

inline constexpr std::array<std::string_view, 2> kCrashJobs{"crash-a", "crash-b"};

inline boost::json::object crash_version(std::string_view job_id, std::uint64_t n) {
  boost::json::object value = record(job_id);
  value["n"] = n;
  value["pad"] = std::string((n * 7919) % 60000, static_cast<char>('a' + n % 26));
  return value;
}

}  // namespace zendrik::agent_jobs::test
