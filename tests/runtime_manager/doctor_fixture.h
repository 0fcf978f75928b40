// The doctor's test fixture: a temporary HOME with the runtime stand-in
// installed, the kavorent-doctor stand-in in a local build folder, the
// reports in its own cache folder, and the runtime manager's command table.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "group_watch.h"
#include "lib/json.h"
#include "platform/child_command.h"
#include "release_fixture.h"
#include "runtime_app.h"
#include "runtime_manager/control_commands.h"
#include "runtime_manager/doctor.h"
#include "runtime_manager/doctor_reports.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/runtime_state.h"
#include "runtime_manager/start_failure.h"
#include "stand_in_fixture.h"
#include "support/scoped_env.h"
#include "support/test_time.h"

namespace zendrik::runtime_manager::doctor_test {

namespace fs = std::filesystem;
namespace json = boost::json;

inline std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().native());
  }
  return names;
}

class Doctor : public ::testing::Test {
 protected:
  Doctor() : home_("cpu"), cache_env_("XDG_CACHE_HOME", (home_.home() / "cache").native()) {
    fs::create_directories(local_);
    fs::copy_file(test::doctor_stand_in_program(), local_ / "kavorent-doctor");
  }

  void doctor_modes(const std::vector<std::string>& lines) const {
    std::ofstream out(home_.data_root() / "doctor.mode", std::ios::trunc);
    for (const auto& line : lines) out << line << "\n";
  }
  fs::path reports() const {
    return home_.home() / "cache/com.zendrik.desktop/runtime-diagnostics";
  }
  std::string payload(std::string extra = {}) const {
    return R"({"localBuildDir":)" + to_json_string(local_.native()) + R"(,"manifestBaseUrl":)" +
           to_json_string(test::refused_base()) + extra + "}";
  }
  Answer diagnose(std::string args_tail = {}, std::string payload_text = {}) {
    return app_.call(
        "runtime_manager_diagnose",
        R"({"payload":)" + (payload_text.empty() ? payload() : payload_text) + args_tail + "}");
  }

  test::StandInHome home_;
  test::ScopedEnv cache_env_;
  fs::path local_ = home_.home() / "local-build";
  test::RuntimeApp app_;
};

}  // namespace zendrik::runtime_manager::doctor_test
