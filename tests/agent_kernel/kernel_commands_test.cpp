// The five kernel commands through the command table, as the shell calls
// them, against the stand-in engine that records every payload it gets.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <boost/json/serialize.hpp>

#include "agent_kernel/lab.h"
#include "agent_kernel/register.h"
#include "agent_kernel/supervisor.h"
#include "lib/catalogue.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "model_call_log/writer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "window/fake_window.h"

namespace zendrik::agent_kernel {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// Differs from the main caller in its second label while the window and the URL are fine, so a
// refusal can only come from that label.
const Caller kTab{"main", "browser-tab1", "app://localhost/index.html"};

// Builds the command table and its states over a private data folder, then sends calls through
// dispatch as JSON text. Tests look at both ends: the answer from call() and, through received(),
// what reached the engine.
class KernelCommands : public ::testing::Test {
 protected:
  KernelCommands() {
    fs::create_directories(folder_);
    // Has to be in place before the first call, since received() depends on the payloads being
    // recorded. The temporary stream closes the file at the end of this statement.
    std::ofstream(folder_ / "standin-control.json") << R"({"recordPayloads":true})";
    agent_kernel_lab::register_states(states_);
    register_states(states_);
    model_call_log::register_states(states_);
    states_.freeze();
    register_commands(table_);
    // front() is evaluated only if the check fails, so it is never called on an empty list.
    EXPECT_TRUE(table_.errors().empty()) << table_.errors().front();
    table_.freeze();
    window::set_window_host(&host_);
  }
  ~KernelCommands() override {
    // The host is registered by address, so it is withdrawn before host_ is destroyed. The kernel
    // is then shut down while the states and the folder still exist, because members go only after
    // this body.
    window::set_window_host(nullptr);
    shutdown(*states_.get<AgentKernelState>());
  }

  Answer call(std::string_view name, std::string_view args,
              const Caller& caller = zendrik::test::main_caller()) {
    // The sink is shared with the Reply, and wait_for(1) comes before the read because the answer
    // may arrive after dispatch has returned. Dispatch is expected to succeed even for refused
    // calls: a refusal is an answer with ok false.
    auto sink = std::make_shared<zendrik::test::RecordingSink>();
    auto parsed = parse_json(args);
    EXPECT_TRUE(parsed);
    EXPECT_TRUE(table_.dispatch(app_, name, *parsed, caller, Reply(sink)));
    EXPECT_TRUE(sink->wait_for(1));
    return sink->answers().at(0);
  }

  // The payloads the engine received, Attach included.
  std::vector<json::value> received() const {
    std::vector<json::value> payloads;
    // If the file does not exist the loop never runs and the list is empty.
    std::ifstream in(folder_ / "payloads.jsonl");
    for (std::string line; std::getline(in, line);) payloads.push_back(*parse_json(line));
    return payloads;
  }

  // Member order matters here: the folder comes first because the next two members take their
  // paths from it. On the way out the environment variable is restored before the folder goes.
  zendrik::test::TempDir dir_;
  zendrik::test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  fs::path folder_ = dir_.path() / "data" / "com.zendrik.desktop" / "agent-kernel-v1";
  StateRegistry states_;
  HeadlessApp app_{states_};
  CommandTable table_{*parse_catalogue(builtin_catalogue_text())};
  zendrik::test::FakeWindow window_;
  zendrik::test::FakeHost host_{window_};
};

constexpr std::string_view kScope = R"("scope":{"accountId":"a","workspaceId":"w"})";

// The comma is added only when there are fields, so an empty argument still gives valid JSON
// holding the scope alone.
std::string payload(std::string_view fields) {
  return R"({"payload":{)" + std::string(kScope) + (fields.empty() ? "" : ",") +
         std::string(fields) + "}}";
}

TEST_F(KernelCommands, ListReachesTheEngineUnchanged) {
  const Answer a = call("agent_kernel_request", payload(R"("command":"List","chatId":"c1")"));
  ASSERT_TRUE(a.ok) << json::serialize(a.value);
  EXPECT_EQ(json::serialize(a.value), R"({"runs":[]})");
  const auto got = received();
  ASSERT_EQ(got.size(), 2u);  // Attach, List
  // Parsed values are compared, so the order of keys does not matter, only the fields and their
  // values.
  EXPECT_EQ(got[1], *parse_json(R"({"scope":{"accountId":"a","workspaceId":"w"},)"
                                R"("command":"List","chatId":"c1"})"));
}

// Three cases follow: a claim of true against a hidden window, no claim with a visible one, and a
// claim of true with no host. The field is filled in even where the page left it out.
TEST_F(KernelCommands, WorkCarriesTheWindowsVisibilityNotThePagesClaim) {
  window_.visible = false;
  (void)call("agent_kernel_request",
             payload(R"("command":"Work","executorId":"e","runId":"r","uiAvailable":true)"));
  window_.visible = true;
  (void)call("agent_kernel_request", payload(R"("command":"Work","executorId":"e")"));
  window::set_window_host(nullptr);  // no window host: not visible
  (void)call("agent_kernel_request",
             payload(R"("command":"Work","executorId":"e","uiAvailable":true)"));
  const auto got = received();
  // Attach comes first, then the three Work calls, so the calls start at index 1.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].at("uiAvailable"), false);
  EXPECT_EQ(got[2].at("uiAvailable"), true);
  EXPECT_EQ(got[3].at("uiAvailable"), false);
}

TEST_F(KernelCommands, RefusedPayloadsAndCallersNeverReachTheEngine) {
  // apiKey is not a field of List, and one unknown field is enough to refuse the whole payload.
  Answer a = call("agent_kernel_request", payload(R"("command":"List","apiKey":"k")"));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Invalid kernel command fields");
  // The page's value is checked for type even though the window's visibility takes its place, so
  // the number 1 is refused.
  a = call("agent_kernel_request", payload(R"("command":"Work","executorId":"e","uiAvailable":1)"));
  EXPECT_EQ(a.value, "Invalid UI availability");
  // The payload is valid here, which leaves the caller as the reason. The next call has the right
  // labels but no URL and gets a message of its own.
  a = call("agent_kernel_request", payload(R"("command":"List")"), kTab);
  EXPECT_EQ(a.value, "Kernel is available only to the main local webview");
  a = call("agent_kernel_request", payload(R"("command":"List")"), {"main", "main", ""});
  EXPECT_EQ(a.value, "Kernel caller unavailable");
  EXPECT_FALSE(fs::exists(folder_ / "payloads.jsonl"));  // no engine was even started
}

TEST_F(KernelCommands, StatusDiagnosticsAndTheLab) {
  Answer a = call("agent_kernel_status", "{}");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(json::serialize(a.value),
            R"({"available":true,"background":true,"engine":"zendrik-kernel-v1",)"
            R"("protocolVersion":4})");
  EXPECT_EQ(call("agent_kernel_status", "{}", kTab).value,
            "Kernel is available only to the main local webview");
  EXPECT_EQ(call("agent_kernel_diagnostics", R"({"record":{}})", kTab).value,
            "Kernel is available only to the main local webview");

  a = call("agent_kernel_lab_status", "{}");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(json::serialize(a.value),
            R"({"enabled":false,"reason":"Requires a Unix debug build and )"
            R"(ZENDRIK_AGENT_KERNEL_EXPERIMENTAL=1","running":false})");
  a = call("agent_kernel_lab_request", R"({"payload":{"command":"List"}})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Kernel lab is disabled");
  // The empty payload and the disabled lab are not what gets reported, so the caller is checked
  // first.
  EXPECT_EQ(call("agent_kernel_lab_request", R"({"payload":{}})", kTab).value,
            "Kernel lab is available only to the main local webview");
  EXPECT_EQ(call("agent_kernel_lab_status", "{}", {"main", "main", ""}).value,
            "Kernel lab: cannot identify caller");
  // None of the status, diagnostics or lab calls above may send the engine a payload.
  EXPECT_FALSE(fs::exists(folder_ / "payloads.jsonl"));
}

}  // namespace
}  // namespace zendrik::agent_kernel
