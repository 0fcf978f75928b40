// The ground of the terminal tests: a home whose bash has the prompt "$ "
// and nothing else of its own, an empty project folder, bash as SHELL, and
// an application whose events are recorded, with the workbench's state.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "session_events.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "workbench/commands.h"
#include "workbench/terminal.h"

namespace zendrik::workbench::testing {

class TerminalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write(".bash_profile",
                "PS1='$ '\nunset PROMPT_COMMAND\nbind 'set enable-bracketed-paste off' "
                "2>/dev/null\n");
    register_states(recorded_.states());
    state_ = recorded_.states().get<WorkbenchState>();
  }

  test::TempDir home_;
  test::TempDir project_;
  test::ScopedEnv shell_{"SHELL", "/bin/bash"};
  test::ScopedEnv home_env_{"HOME", home_.path().string()};
  RecordedApp recorded_;
  std::shared_ptr<WorkbenchState> state_;
};

}  // namespace zendrik::workbench::testing
