// Whole chat turns: the interface's kernel requests through the command
// table, the stand-in engine, and the executor's model calls to the local
// runtime stand-in (plain http) or to the OpenAI-compatible stand-in over
// HTTPS with the key in the Secret Service (gnome-keyring of this session).
// Runs under keyring-session.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <boost/json/serialize.hpp>

#include "agent_kernel/register.h"
#include "agent_kernel/supervisor.h"
#include "auth/keyring_fixture.h"
#include "auth/secure_store.h"
#include "lib/catalogue.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "relay_proxy/standin.h"
#include "runtime_manager/stand_in_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "window/fake_window.h"

namespace zendrik::agent_kernel {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// request() puts this object into each payload as its scope. The accountId is the one the HTTPS
// test later opens the key store for.
constexpr std::string_view kScope = R"({"accountId":"acct-1","workspaceId":"w"})";
// The id "t1" ties this declaration to kRoute, while the function name is what the model calls and
// what perform_tool() expects as toolId.
constexpr std::string_view kTool =
    R"({"id":"t1","type":"function","function":{"name":"project_read_file",)"
    R"("parameters":{"type":"object","properties":{"path":{"type":"string"}}}}})";
// This route carries no permission or annotations, unlike the one in
// NativelyRoutedToolAnswersUnavailable, and its call ends up as a work item that perform_tool()
// claims.
constexpr std::string_view kRoute =
    R"({"id":"t1","serverId":"zendrik-project","name":"project_read_file"})";

// The Start payload of a background run bound to a provider, offering one
// tool and its route.
std::string start(std::string_view chat, std::string_view text, std::string_view binding,
                  std::string_view tool = kTool, std::string_view route = kRoute) {
  // Only the text is escaped, since it may hold quotes, as in tool:project_read_file
  // {"path":"a.txt"}. The binding, tool and route go in as raw JSON and must be complete values.
  // The commandId comes from the chat name, so two runs of one test need different chat names to
  // get different ids.
  return R"({"command":"Start","commandId":"cmd-)" + std::string(chat) + R"(","chatId":")" +
         std::string(chat) + R"(","request":{"text":)" + json::serialize(json::string(text)) +
         R"(,"messages":[],"tools":[)" + std::string(tool) + R"(],"toolRoutes":[)" +
         std::string(route) + R"(],"binding":)" + std::string(binding) +
         R"(,"assistantId":"a","storageKey":"k"},"config":{"modelId":"m","profile":{},)"
         R"("allowedTools":[],"maxSteps":6,"executor":"background-v1"}})";
}

// Both arguments are inserted unescaped, so they must hold no quotes or backslashes. A binding
// that needs further keys, such as "cwd", is built by hand.
std::string binding(std::string_view provider, std::string_view base) {
  return R"({"model":"stand-in-echo-1b","provider":")" + std::string(provider) +
         R"(","baseUrl":")" + std::string(base) + "\"}";
}

// Joins the contents of the regular files below root into one string, so that a single find()
// searches them all. File names are not included, and a root that cannot be opened gives an empty
// string, so a check that something is absent needs a second check that something expected is
// present.
std::string read_tree(const fs::path& root, const fs::path& skip) {
  std::string all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it); it.increment(ec)) {
    if (it->path() == skip) {
      // The continue still runs the loop's increment, which would enter the directory; this call
      // makes it step over it instead.
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

// Drives the command table without a real window. A test starts a run with started_run(), waits
// with poll(), plays the interface's part with perform_tool() and polls again for the end; all of
// these go through request(). The revisions met on the way gather in revisions_ for
// expect_revisions_rise().
class KernelTurn : public ::testing::Test {
 protected:
  // Both registries are filled before they are frozen. AuthState is added by hand because the
  // HTTPS test fetches it from states_ to store and delete the key.
  KernelTurn() {
    register_states(states_);
    states_.manage(std::make_shared<auth::AuthState>());
    states_.freeze();
    register_commands(table_);
    table_.freeze();
    window::set_window_host(&host_);
  }
  // The members outlive this body, so the engine is shut down while its data folder and the state
  // registry still exist.
  ~KernelTurn() override {
    window::set_window_host(nullptr);
    shutdown(*states_.get<AgentKernelState>());
  }

  // One kernel request as the main window's page sends it.
  json::value request(const std::string& payload) {
    // The substr(1) drops the payload's opening brace so that the scope can go first:
    // {"command":"Snapshot"} becomes {"payload":{"scope":{...},"command":"Snapshot"}}. The
    // payload's own last brace closes the inner object and the added one the outer, so the payload
    // must be a non-empty object that starts with its brace.
    std::string args =
        R"({"payload":{"scope":)" + std::string(kScope) + "," + payload.substr(1) + "}";
    const Answer a = zendrik::test::dispatch_once(table_, app_, "agent_kernel_request", args);
    // ASSERT cannot be used in a function that returns a value, so after a refusal the caller goes
    // on with whatever value the answer holds.
    EXPECT_TRUE(a.ok) << payload << " -> " << json::serialize(a.value);
    return a.value;
  }

  json::value snapshot(const std::string& run) {
    return request(R"({"command":"Snapshot","runId":")" + run + "\"}");
  }

  // Polls the run (bounded) until `done` holds; every revision seen is kept.
  json::value poll(const std::string& run, const std::function<bool(const json::value&)>& done) {
    // The limit covers the whole wait, not one request. A run that reaches its state early returns
    // on the first snapshot that satisfies done.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    json::value last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = snapshot(run);
      // A snapshot that is not an object is neither recorded nor passed to done, whose at() calls
      // would throw on it.
      if (last.is_object()) revisions_.push_back(last.at("revision").to_number<std::int64_t>());
      if (last.is_object() && done(last)) return last;
      std::this_thread::sleep_for(50ms);
    }
    // The failure is recorded without ending the test, and the last snapshot is returned so that
    // the caller's expectations show what state the run was left in.
    ADD_FAILURE() << "the run did not get there: " << json::serialize(last);
    return last;
  }

  // The interface's part of a tool call: the offered item, claimed and
  // completed with a receipt whose text the model gets back.
  void perform_tool(const std::string& run, std::string_view text) {
    json::value work;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      work = request(R"({"command":"Work","runId":")" + run + R"(","executorId":"ui-1"})");
      // An empty list only means that the engine has not offered the call yet. If the deadline
      // passes, the size check below fails with the last reply.
      if (!work.at("work").as_array().empty()) break;
      std::this_thread::sleep_for(50ms);
    }
    // A failed ASSERT leaves only this helper; the calling test continues and its next poll()
    // runs.
    ASSERT_EQ(work.at("work").as_array().size(), 1u) << json::serialize(work);
    const json::value& item = work.at("work").as_array()[0];
    EXPECT_EQ(item.at("operation").at("toolId"), "project_read_file");
    EXPECT_EQ(json::serialize(item.at("operation").at("arguments")), R"({"path":"a.txt"})");
    const std::string id(item.at("id").as_string());
    // The item is claimed before it is completed, and by the same executorId that asked for work.
    EXPECT_EQ(request(R"({"command":"Claim","workId":")" + id + R"(","executorId":"ui-1"})")
                  .at("claimed"),
              true);
    // Serializing the text adds its quotes and escapes. The closing characters end, in order, the
    // content item, the content array, the result and the payload.
    request(R"({"command":"Complete","workId":")" + id +
            R"(","executorId":"ui-1","result":{"status":"ok","content":[{"type":"text","text":)" +
            json::serialize(json::string(text)) + "}]}}");
  }

  // The revision in the Start reply becomes the first entry, the base that later snapshots are
  // compared with.
  std::string started_run(const std::string& payload) {
    const json::value run = request(payload);
    revisions_.push_back(run.at("revision").to_number<std::int64_t>());
    return std::string(run.at("id").as_string());
  }

  // A state that is not a string counts as a mismatch instead of throwing, but the key itself must
  // be present.
  static bool state_is(const json::value& run, std::string_view state) {
    const json::string* s = run.at("state").if_string();
    return s && std::string_view(*s) == state;
  }

  // Neighbours may be equal because two polls can read the same snapshot, but the last must exceed
  // the first: 1, 1, 3 passes while 2, 2, 2 fails. At least two entries are needed for the
  // comparison to mean anything.
  void expect_revisions_rise() const {
    for (std::size_t i = 1; i < revisions_.size(); ++i)
      EXPECT_GE(revisions_[i], revisions_[i - 1]) << "revision " << i;
    ASSERT_GE(revisions_.size(), 2u);
    EXPECT_GT(revisions_.back(), revisions_.front());
  }

  // The declaration order matters: data_ needs the path of dir_, app_ refers to states_, and host_
  // refers to window_. XDG_DATA_HOME is thus set before any state is made and restored before the
  // folder goes.
  zendrik::test::TempDir dir_;
  zendrik::test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  StateRegistry states_;
  HeadlessApp app_{states_};
  CommandTable table_{*parse_catalogue(builtin_catalogue_text())};
  zendrik::test::FakeWindow window_;
  zendrik::test::FakeHost host_{window_};
  std::vector<std::int64_t> revisions_;
};

TEST_F(KernelTurn, RuntimeTurnWithAnInterfaceTool) {
  zendrik::test::StandInHome home;
  zendrik::test::StandInRuntime runtime(home);
  const std::string run =
      started_run(start("chat-runtime", R"(tool:project_read_file {"path":"a.txt"})",
                        binding("kavorent", runtime.base_url())));
  // The predicate overwrites this on each snapshot, so it ends as the revision of the one that
  // first showed a pending call. The finished run must have a higher one.
  std::int64_t before_tool = 0;
  poll(run, [&](const json::value& r) {
    before_tool = r.at("revision").to_number<std::int64_t>();
    return !r.at("pendingCalls").as_array().empty();
  });
  perform_tool(run, "file body 42");
  // Any state other than these two ends the wait, so a failed run shows up at once in the next
  // expectation instead of after 60 seconds.
  const json::value done = poll(
      run, [](const json::value& r) { return !state_is(r, "running") && !state_is(r, "queued"); });
  EXPECT_EQ(done.at("state"), "completed") << json::serialize(done);
  EXPECT_EQ(done.at("result").at("text"), "tool result: file body 42");
  EXPECT_GT(done.at("revision").to_number<std::int64_t>(), before_tool);
  expect_revisions_rise();
}

// The OpenAI-compatible stand-in answers the next chat requests with these
// server-sent events.
void script_chat(const relay_proxy::test_support::StandIn& provider,
                 const std::vector<std::string>& events) {
  json::array list;
  for (const auto& e : events) list.push_back(json::string(e));
  provider.control(
      "POST", "/script",
      json::serialize(json::object{
          {"path", "/v1/chat/completions"}, {"mode", "gaps"}, {"events", list}, {"gap_ms", 0}}));
}

// The arguments are JSON text inside a JSON string, hence the escaped quotes. Decoded they are
// {"path":"a.txt"}, exactly what perform_tool() compares with. The whole call comes in one delta,
// so no joining of pieces is tested here.
const std::string kToolCallEvent =
    R"({"choices":[{"index":0,"delta":{"role":"assistant","tool_calls":[{"index":0,)"
    R"("id":"call_1","type":"function","function":{"name":"project_read_file",)"
    R"("arguments":"{\"path\":\"a.txt\"}"}}]},"finish_reason":null}]})";

// The full answer and its finish_reason share one event; callers add "[DONE]" to end the stream.
std::string text_event(std::string_view text) {
  return R"({"choices":[{"index":0,"delta":{"content":)" + json::serialize(json::string(text)) +
         R"(},"finish_reason":"stop"}]})";
}

// Authorization values the provider saw, in order ("-" for none).
std::vector<std::string> authorizations(const relay_proxy::test_support::StandIn& provider) {
  // The list has one entry per recorded request, so it also counts them: an empty list means that
  // the provider was not contacted, and "-" that a request came without the header.
  std::vector<std::string> seen;
  const auto recorded = parse_json(provider.control("GET", "/requests")).value();
  for (const auto& r : recorded.as_array()) {
    std::string value = "-";
    for (const auto& h : r.at("headers").as_array()) {
      const std::string name(h.as_array()[0].as_string());
      // HTTP client libraries such as libcurl add headers of this kind by themselves; here none of
      // them may reach the provider.
      EXPECT_NE(name, "accept");
      EXPECT_NE(name, "expect");
      EXPECT_NE(name, "user-agent");
      if (name == "authorization") value = std::string(h.as_array()[1].as_string());
    }
    seen.push_back(value);
  }
  return seen;
}

TEST_F(KernelTurn, HttpsTurnWithTheKeyFromTheSecretService) {
  zendrik::test::KeyringDaemon keyring;
  ASSERT_EQ(keyring.start(), "");
  const auto ca = zendrik::test::make_test_ca(dir_.path() / "ca");
  zendrik::test::ScopedEnv trust("ZENDRIK_EXTRA_CA_FILE", ca.ca_cert.string());
  relay_proxy::test_support::StandIn provider(ca.server_cert, ca.server_key);
  // The base ends in /v1 and the script is registered for /v1/chat/completions, so the executor
  // has to append /chat/completions.
  const std::string api = binding("api", provider.origin() + "/v1");
  const std::string key = "sk-zendrik-test-7f3a9c";

  // No account signed in: the store refuses, the run fails.
  script_chat(provider, {text_event("never"), "[DONE]"});
  std::string run = started_run(start("chat-no-account", "hello", api));
  json::value done = poll(run, [](const json::value& r) { return state_is(r, "failed"); });
  EXPECT_EQ(done.at("error").at("code"), "native_executor_error");
  EXPECT_EQ(authorizations(provider), std::vector<std::string>{});

  // The key stored for the account: the whole turn carries it.
  const auto auth = states_.get<auth::AuthState>();
  ASSERT_TRUE(auth::secure_store_account(std::string("acct-1"), auth));
  // The middle part of the name, "api", is the provider named in the binding. The account has to
  // be set first, as the run above failed without one.
  ASSERT_TRUE(auth::secure_store_set({"modelProviders.api.apiKey", key, std::nullopt}, auth));
  script_chat(provider, {kToolCallEvent, "[DONE]"});
  run = started_run(start("chat-key", "read a.txt", api));
  poll(run, [](const json::value& r) { return !r.at("pendingCalls").as_array().empty(); });
  // The new script must be in place before the receipt is sent, because the receipt sets off the
  // next model request. Set later, that request could get the tool call again.
  script_chat(provider, {text_event("done: ok"), "[DONE]"});
  perform_tool(run, "file body");
  done = poll(run, [](const json::value& r) { return !state_is(r, "running"); });
  EXPECT_EQ(done.at("state"), "completed") << json::serialize(done);
  EXPECT_EQ(done.at("result").at("text"), "done: ok");
  // One turn makes two model requests, the one answered by the tool call and the one that carries
  // the tool's result; both must bear the key.
  EXPECT_EQ(authorizations(provider), (std::vector<std::string>{"Bearer " + key, "Bearer " + key}));

  // No stored key: no Authorization header at all.
  ASSERT_TRUE(auth::secure_store_delete("modelProviders.api.apiKey", std::nullopt, auth));
  // Drops the two requests recorded for the previous turn, so that the list below holds this
  // turn's single request.
  provider.control("POST", "/reset");
  script_chat(provider, {text_event("plain"), "[DONE]"});
  run = started_run(start("chat-no-key", "hello", api));
  done = poll(run, [](const json::value& r) { return !state_is(r, "running"); });
  EXPECT_EQ(done.at("state"), "completed") << json::serialize(done);
  EXPECT_EQ(authorizations(provider), std::vector<std::string>{"-"});

  // The key is nowhere in the engine's files, the logs or the snapshots.
  shutdown(*states_.get<AgentKernelState>());
  // The engine has been stopped, so its files are not read while it writes them. The keyrings
  // folder is left out because the keyring daemon keeps its own store there.
  const std::string files = read_tree(dir_.path() / "data", dir_.path() / "data" / "keyrings");
  EXPECT_NE(files.find("chat-key"), std::string::npos);  // the runs were saved there
  EXPECT_EQ(files.find(key), std::string::npos);
  EXPECT_EQ(read_tree(dir_.path(), dir_.path() / "data" / "keyrings").find(key), std::string::npos);
  keyring.stop();
}

// A tool the host performs itself: the engine sends it as a Tool request
// with the project folder from the binding's "cwd"; the host has no project
// tools here, so the model gets the error result back and the run completes.
TEST_F(KernelTurn, NativelyRoutedToolAnswersUnavailable) {
  zendrik::test::StandInHome home;
  zendrik::test::StandInRuntime runtime(home);
  const std::string project = (dir_.path() / "project").string();
  fs::create_directories(project);
  // Written out here because binding() has no place for "cwd". The path is serialized since it is
  // inserted as a JSON string.
  const std::string bound = R"({"model":"stand-in-echo-1b","provider":"kavorent","baseUrl":")" +
                            runtime.base_url() + R"(","cwd":)" +
                            json::serialize(json::string(project)) + "}";
  const std::string run = started_run(
      start("chat-native", R"(tool:project_search {"query":"main"})", bound,
            R"({"id":"search-1","type":"function","function":{"name":"project_search",)"
            R"("parameters":{"type":"object","properties":{"query":{"type":"string"}}}}})",
            R"({"id":"search-1","serverId":"zendrik-project","name":"project_search",)"
            R"("permission":"allow","annotations":{"readOnlyHint":true}})"));
  const json::value done = poll(
      run, [](const json::value& r) { return !state_is(r, "running") && !state_is(r, "queued"); });
  EXPECT_EQ(done.at("state"), "completed") << json::serialize(done);
  // The model's answer repeats the tool result, so this text shows that the host's refusal, with
  // its code, reached the model as an ordinary result and did not fail the run.
  EXPECT_EQ(done.at("result").at("text"),
            "tool result: Инструмент отказал в выполнении: native_tool_unavailable");
  expect_revisions_rise();
}

}  // namespace
}  // namespace zendrik::agent_kernel
