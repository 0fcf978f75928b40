// deployment_bootstrap as the interface calls it at boot: through the
// command table, from any app page, with or without (ignored) arguments.
#include "deployment/deployment.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <thread>

#include "lib/catalogue.h"
#include "lib/command_table.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"

namespace zendrik {
namespace {

using namespace std::chrono_literals;

// Dispatches deployment_bootstrap through a real command table and checks that the answer is the
// same whatever the arguments or the calling page. The constructor builds the table from the
// built-in catalogue, registers the command, then freezes the table and names the test's thread as
// the main one. call() sends one request and waits for the recorded answer.
class DeploymentBootstrap : public ::testing::Test {
 protected:
  DeploymentBootstrap() {
    auto catalogue = parse_catalogue(builtin_catalogue_text());
    table_ = std::make_unique<CommandTable>(std::move(*catalogue));
    deployment::register_commands(*table_);
    EXPECT_TRUE(table_->errors().empty());
    table_->freeze();
    table_->set_main_thread(std::this_thread::get_id());
  }

  Answer call(const boost::json::object& args, const Caller& caller) {
    auto sink = std::make_shared<test::RecordingSink>();
    // The Reply shares the sink with this function, which reads the answers back after the wait.
    EXPECT_TRUE(table_->dispatch(app_, "deployment_bootstrap", args, caller, Reply(sink)));
    EXPECT_TRUE(sink->wait_for(1, 10s));
    // Without an answer a default Answer is returned, so the empty list is not indexed.
    return sink->answers().empty() ? Answer{} : sink->answers()[0];
  }

  // Declared before app_, which is built from it and is destroyed first.
  StateRegistry states_;
  HeadlessApp app_{states_};
  std::unique_ptr<CommandTable> table_;
};

TEST_F(DeploymentBootstrap, AnswersTheStandardEditionToEveryAppPage) {
  const Caller second_window{"design", "design", "app://localhost/index.html?designEditor=x"};
  struct Case {
    boost::json::object args;
    const Caller* caller;
  };
  const Case cases[] = {
      {{}, &test::main_caller()},
      {{{"edition", "other"}, {"extra", 1}}, &test::main_caller()},
      {{}, &second_window},
  };
  for (const auto& c : cases) {
    Answer answer = call(c.args, *c.caller);
    ASSERT_TRUE(answer.ok) << to_json(answer.value);
    EXPECT_EQ(to_json(answer.value), R"({"edition":"standard"})");
  }
}

}  // namespace
}  // namespace zendrik
