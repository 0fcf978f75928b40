// The kernel's diagnostics command through the command table: the record
// reaches the log, refusals keep their texts, and the caller gate stands in
// front of it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "agent_kernel/lab.h"
#include "agent_kernel/register.h"
#include "agent_kernel/supervisor.h"
#include "lib/catalogue.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "model_call_log/writer.h"
#include "record_samples.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::model_call_log {
namespace {

namespace fs = std::filesystem;

class DiagnosticsCommand : public ::testing::Test {
 protected:
  // Registers the states, freezes them, then fills and freezes the command table, so each test
  // starts from a complete setup.
  DiagnosticsCommand() {
    auto log = std::make_shared<LogState>();
    // The raw pointer is taken before the move empties log; the registry keeps the object alive,
    // and tests use the pointer to alter it.
    log_state_ = log.get();
    states_.manage(std::move(log));
    agent_kernel_lab::register_states(states_);
    agent_kernel::register_states(states_);
    states_.freeze();
    agent_kernel::register_commands(table_);
    // The message is evaluated only on failure, so front() is not reached with an empty list.
    EXPECT_TRUE(table_.errors().empty()) << table_.errors().front();
    table_.freeze();
  }
  ~DiagnosticsCommand() override {
    // Runs before the members are destroyed, while the registry still holds the kernel state.
    agent_kernel::shutdown(*states_.get<agent_kernel::AgentKernelState>());
  }

  // The answer arrives through the sink, possibly later than dispatch returns, hence the wait.
  // Without any answer, at(0) throws and the test fails.
  Answer call(const boost::json::value& record, const Caller& caller = test::main_caller()) {
    auto sink = std::make_shared<test::RecordingSink>();
    boost::json::object args{{"record", record}};
    EXPECT_TRUE(table_.dispatch(app_, "agent_kernel_diagnostics", args, caller, Reply(sink)));
    EXPECT_TRUE(sink->wait_for(1));
    return sink->answers().at(0);
  }

  test::TempDir dir_;
  // Must stand after dir_, whose path it needs, as does log_.
  test::ScopedEnv data_{"XDG_DATA_HOME", dir_.path().string()};
  fs::path log_ = dir_.path() / "com.zendrik.desktop" / "logs" / "agent-model-steps.log";
  StateRegistry states_;
  HeadlessApp app_{states_};
  CommandTable table_{*parse_catalogue(builtin_catalogue_text())};
  LogState* log_state_ = nullptr;
};

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(DiagnosticsCommand, RecordsReachTheShellsLogFolder) {
  const Answer a = call(test::minimal_record());
  ASSERT_TRUE(a.ok) << to_json(a.value);
  EXPECT_EQ(to_json(a.value), R"({"recorded":true})");
  EXPECT_EQ(file_text(log_), *record_line(test::minimal_record()) + "\n");

  const Answer refused = call(test::record_with(R"({"version":2})"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Invalid model diagnostics");
}

TEST_F(DiagnosticsCommand, WithoutALogFolderNothingIsWritten) {
  // Swaps the folder lookup after the states are frozen; the next call finds no folder to write
  // to.
  log_state_->folder = [] { return std::optional<fs::path>(); };
  const Answer a = call(test::minimal_record());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Model diagnostics unavailable");
  // Not even the parent folder may appear.
  EXPECT_FALSE(fs::exists(dir_.path() / "com.zendrik.desktop"));
}

TEST_F(DiagnosticsCommand, OnlyTheMainLocalWebViewIsAdmitted) {
  // Only the second name is wrong here; below, both names are right and the address is foreign.
  const Answer tab =
      call(test::minimal_record(), Caller{"main", "browser-tab1", "app://localhost/index.html"});
  EXPECT_EQ(tab.value, "Kernel is available only to the main local webview");
  const Answer foreign =
      call(test::minimal_record(), Caller{"main", "main", "https://example.com/"});
  EXPECT_FALSE(foreign.ok);
  // Checked after both refusals, so neither left a log behind.
  EXPECT_FALSE(fs::exists(log_));
}

}  // namespace
}  // namespace zendrik::model_call_log
