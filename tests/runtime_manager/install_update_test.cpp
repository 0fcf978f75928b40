// runtime_manager_install_update end to end: the release host stand-in
// publishes the runtime stand-in's builds, the cpu build runs in a
// temporary HOME, and the command is driven as the shell drives it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "lib/catalogue.h"
#include "lib/command_table.h"
#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/startup.h"
#include "lib/state_registry.h"
#include "runtime_manager/commands.h"
#include "runtime_manager/control_commands.h"
#include "runtime_manager/install_commands.h"
#include "runtime_manager/paths.h"
#include "runtime_manager/release_fixture.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/stand_in_fixture.h"
#include "runtime_manager/status.h"
#include "runtime_manager/system_info.h"
#include "support/test_time.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

class InstallUpdate : public ::testing::Test {
 protected:
  InstallUpdate()
      : app_(states_, [this](std::string_view event, const json::value& payload) {
          // The lock lets an event be recorded from another thread while a test copies the list
          // through events().
          std::lock_guard lock(events_mutex_);
          if (event == "runtime-install-progress") events_.push_back(payload.as_object());
        }) {
    // States are registered before the registry is frozen, and both happen before the first
    // command is dispatched.
    register_states(states_);
    states_.freeze();
    auto table = build_command_table(builtin_catalogue_text(), [](CommandTable& table) {
      register_commands(table);
      register_control_commands(table);
      register_install_commands(table);
    });
    if (!table) ADD_FAILURE() << table.error();
    table_ = std::move(*table);
    // The test thread plays the main thread, as it is the one that dispatches.
    table_->set_main_thread(std::this_thread::get_id());
    release_ = test::publish_stand_in_release(server_, "2.0.0");
    base_ = "http://127.0.0.1:" + std::to_string(test::free_loopback_port());
  }
  // The destructor body runs before any member is destroyed, so the table, the app and the
  // temporary home still exist while the runtime is being stopped.
  ~InstallUpdate() override { call("runtime_manager_stop", payload("")); }

  RuntimeState& state() { return *states_.get<RuntimeState>(); }
  std::string payload(std::string_view extra) const {
    std::string text = R"({"payload":{"baseUrl":")" + base_ + "\"";
    if (!extra.empty()) text += "," + std::string(extra);
    return text + "}}";
  }
  RuntimeOptions options() const {
    RuntimeOptions out;
    out.base_url = base_;
    return out;
  }
  // Does not wait for the answer, so a test can watch the state while the command is still
  // running. The sink is shared between the Reply and the caller.
  std::shared_ptr<test::RecordingSink> send(std::string_view name, const std::string& args) {
    auto sink = std::make_shared<test::RecordingSink>();
    table_->dispatch_text(app_, name, args, test::main_caller(), Reply(sink));
    return sink;
  }
  Answer call(std::string_view name, const std::string& args) {
    auto sink = send(name, args);
    // A missing answer is recorded as a failure and a default Answer is returned, so the test does
    // not hang or read at(0) of an empty list.
    if (!sink->wait_for(1, std::chrono::seconds(120))) {
      ADD_FAILURE() << name << " gave no answer";
      return {};
    }
    return sink->answers().at(0);
  }
  std::string manifest_option() const { return R"("manifestBaseUrl":")" + server_.base() + "\""; }
  std::string hash(const fs::path& path) const { return sha256_file(path).value_or("<none>"); }
  std::vector<json::object> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  void start_cpu_build() {
    Answer started = call("runtime_manager_start", payload(""));
    ASSERT_TRUE(started.ok) << started.value;
    // Checking the running build's hash here makes a later vulkan hash proof that the runtime was
    // replaced.
    ASSERT_EQ(started.value.at("system").at("runtime_sha256"), json::value(release_.cpu.runtime));
  }

  // Members are built in this order and destroyed in reverse: the temporary home comes before
  // everything that may look at HOME, and the registry, mutex and event list outlive the app that
  // refers to them.
  test::StandInHome home_{"cpu"};
  test::ReleaseServer server_;
  test::StandInRelease release_;
  std::string base_;
  StateRegistry states_;
  std::mutex events_mutex_;
  std::vector<json::object> events_;
  HeadlessApp app_;
  std::unique_ptr<CommandTable> table_;
};

TEST_F(InstallUpdate, InstallsTheVulkanBuildAndStartsIt) {
  start_cpu_build();
  const auto vulkan_size = fs::file_size(server_.root() / "files/kavorent-runtime-vulkan");
  // The slow server keeps each stage visible to the 100 ms poll below. The manifest waits 1.5 s,
  // and the runtime comes in parts of a tenth of its size plus one byte: 1000 bytes would go as
  // ten parts of at most 101, about two seconds in total.
  server_.behave({{"/stable.json", {{"delayMs", 1500}}},
                  {"/files/kavorent-runtime-vulkan",
                   {{"drip", {{"bytes", vulkan_size / 10 + 1}, {"everyMs", 200}}}}}});

  auto first =
      send("runtime_manager_install_update", payload(R"("compute":"gpu",)" + manifest_option()));
  // Once the first holds the busy flag (its install state shows), a second
  // call is turned away at once.
  ASSERT_TRUE(test::eventually(
      [&] { return state().install.with([](auto& value) { return value.has_value(); }).value(); }));
  Answer second = call("runtime_manager_install_update", payload(manifest_option()));
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "Установка runtime уже идёт");

  std::set<std::string> details;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Collects each distinct detail text seen while the install runs. The deadline ends the loop if
  // no answer ever comes, and the wait after it then reports the failure.
  while (first->answers().empty() && std::chrono::steady_clock::now() < deadline) {
    const json::value status = runtime_status_impl(state(), options());
    if (status.at("detail").is_string())
      details.insert(std::string(status.at("detail").as_string()));
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(first->wait_for(1, 10s));
  const Answer answer = first->answers().at(0);
  ASSERT_TRUE(answer.ok) << answer.value;

  EXPECT_TRUE(details.contains("проверяю manifest"));
  EXPECT_TRUE(details.contains("скачиваю runtime"));
  // The install state must be empty again once the command has answered, or the status would go on
  // showing an install.
  EXPECT_FALSE(state().install.with([](auto& value) { return value.has_value(); }).value());
  EXPECT_EQ(answer.value.at("release"),
            (json::object{{"binaryPath", path_text(managed_runtime_binary_path())},
                          {"runtimeVersion", "2.0.0"},
                          {"updateAvailable", false}}));
  EXPECT_EQ(answer.value.at("status").at("system").at("runtime_sha256"),
            json::value(release_.vulkan.runtime));

  // Both previous files must come from the cpu build: the runtime and its worker are replaced as a
  // pair.
  EXPECT_EQ(hash(home_.bin_dir() / "kavorent-runtime.prev"), release_.cpu.runtime);
  EXPECT_EQ(hash(home_.bin_dir() / "kavorent-worker.prev"), release_.cpu.worker);
  EXPECT_EQ(hash(home_.worker_binary()), release_.vulkan.worker);

  const auto seen = events();
  std::vector<json::object> runtime_events;
  for (const auto& event : seen)
    if (event.at("what") == "runtime") runtime_events.push_back(event);
  ASSERT_GE(runtime_events.size(), 3u);
  // The last runtime event has to report the full file size, and the final event overall belongs
  // to the worker, so the worker is downloaded after the runtime.
  EXPECT_EQ(runtime_events.back().at("received").to_number<std::uint64_t>(), vulkan_size);
  EXPECT_EQ(seen.back().at("what"), "worker");
}

TEST_F(InstallUpdate, WithoutStartAfterInstallTheRuntimeStaysStopped) {
  start_cpu_build();
  Answer answer =
      call("runtime_manager_install_update",
           payload(R"("startAfterInstall":false,"compute":"cpu",)" + manifest_option()));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_TRUE(answer.value.at("status").at("system").is_null());
  EXPECT_EQ(answer.value.at("status").at("pid"), nullptr);
  // Asks the port itself, so the stopped state does not rest on the status answer alone.
  EXPECT_FALSE(fetch_runtime_system(base_, 1000).has_value());
  // The same build again: still installed, with the first copy kept.
  EXPECT_EQ(hash(home_.runtime_binary()), release_.cpu.runtime);
  // Old and new builds have the same hash here, so it is the existence of the ".prev" copy that
  // shows a swap took place.
  EXPECT_EQ(hash(home_.bin_dir() / "kavorent-runtime.prev"), release_.cpu.runtime);
}

TEST_F(InstallUpdate, AnUnreachableManifestLeavesStateError) {
  Answer answer = call("runtime_manager_install_update",
                       payload(R"("manifestBaseUrl":")" + test::refused_base() + "\""));
  ASSERT_FALSE(answer.ok);
  const std::string message(answer.value.as_string());
  EXPECT_FALSE(message.empty());
  const json::value status = runtime_status_impl(state(), options());
  EXPECT_EQ(status.at("state"), "error");
  EXPECT_EQ(status.at("error"), json::value(message));
  // The same message is kept in the error state, which lets a later status call still show it.
  EXPECT_EQ(*state().error.with([](std::string& text) { return text; }), message);
  EXPECT_EQ(hash(home_.runtime_binary()), release_.cpu.runtime);

  // The flag was released: the next call runs (and fails the same way).
  Answer again = call("runtime_manager_install_update",
                      payload(R"("manifestBaseUrl":")" + test::refused_base() + "\""));
  EXPECT_FALSE(again.ok);
  // The second failure must have another text than the busy one, which shows that the call got
  // past the busy check.
  EXPECT_NE(again.value, "Установка runtime уже идёт");
}

}  // namespace
}  // namespace zendrik::runtime_manager
