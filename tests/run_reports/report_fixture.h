// The two report commands through the command table, over a temporary
// XDG_DATA_HOME whose log folder the tests fill.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <boost/json/object.hpp>

#include "lib/catalogue.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "model_call_log/writer.h"
#include "run_reports/commands.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::run_reports {

class ReportCommands : public ::testing::Test {
 protected:
  ReportCommands() {
    auto log = std::make_shared<model_call_log::LogState>();
    log_ = log.get();
    states_.manage(std::move(log));
    auto reports = std::make_shared<ReportsState>();
    reports_ = reports.get();
    states_.manage(std::move(reports));
    states_.freeze();
    register_commands(table_);
    EXPECT_TRUE(table_.errors().empty()) << table_.errors().front();
    table_.freeze();
  }

  Answer call(std::string_view name, const boost::json::object& args,
              const Caller& caller = test::main_caller()) {
    auto sink = std::make_shared<test::RecordingSink>();
    EXPECT_TRUE(table_.dispatch(app_, name, args, caller, Reply(sink)));
    EXPECT_TRUE(sink->wait_for(1));
    return sink->answers().at(0);
  }
  Answer logs(std::string_view run, const Caller& caller = test::main_caller()) {
    return call("diagnostics_report_logs", {{"runId", run}}, caller);
  }
  Answer save(std::string_view run, std::string_view subject, std::string_view body,
              const Caller& caller = test::main_caller()) {
    return call("diagnostics_save_report", {{"runId", run}, {"subject", subject}, {"body", body}},
                caller);
  }
  static std::string error_of(const Answer& a) {
    return !a.ok && a.value.is_string() ? std::string(a.value.get_string()) : "(no error)";
  }
  static std::string text_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test::TempDir dir_;
  test::ScopedEnv data_{"XDG_DATA_HOME", dir_.path().string()};
  std::filesystem::path logs_ = dir_.path() / "com.zendrik.desktop" / "logs";
  std::filesystem::path reports_dir_ = logs_ / "reports";
  StateRegistry states_;
  HeadlessApp app_{states_};
  CommandTable table_{*parse_catalogue(builtin_catalogue_text())};
  model_call_log::LogState* log_ = nullptr;
  ReportsState* reports_ = nullptr;
};

}  // namespace zendrik::run_reports
