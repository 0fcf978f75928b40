// The secure store against a real Secret Service: gnome-keyring in the D-Bus
// session of keyring-session.sh. The commands go through the command table as
// the interface calls them.
#include "auth/auth_session.h"
#include "auth/commands.h"
#include "auth/credential_store.h"
#include "auth/secure_store.h"
#include "keyring_fixture.h"
#include "lib/catalogue.h"
#include "lib/command_table.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"

#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace zendrik::auth {
namespace {

using namespace std::chrono_literals;
using boost::json::object;
using boost::json::value;

constexpr std::string_view kChildVariable = "ZENDRIK_KEYRING_TEST_CHILD";
constexpr std::string_view kNoAccess = "Couldn't access platform secure storage: ";

bool is_child(std::string_view role) {
  const char* value = std::getenv(std::string(kChildVariable).c_str());
  return value != nullptr && role == value;
}

// Started once for the whole run, unless this process is a child that a test
// started (it uses its parent's daemon, or no bus at all).
test::KeyringDaemon* daemon_instance = nullptr;

class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(std::string(kChildVariable).c_str()) != nullptr) return;
    daemon_instance = &daemon_;
    const std::string error = daemon_.start();
    ASSERT_EQ(error, "") << error;
  }
  void TearDown() override { daemon_.stop(); }

 private:
  test::KeyringDaemon daemon_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

class Commands {
 public:
  Commands() {
    states_.manage(auth_);
    auto catalogue = parse_catalogue(builtin_catalogue_text());
    table_ = std::make_unique<CommandTable>(std::move(*catalogue));
    register_commands(*table_);
    EXPECT_TRUE(table_->errors().empty());
    table_->freeze();
    table_->set_main_thread(std::this_thread::get_id());
  }
  std::shared_ptr<test::RecordingSink> start(std::string_view name, const object& args) {
    auto sink = std::make_shared<test::RecordingSink>();
    table_->dispatch(app_, name, args, test::main_caller(), Reply(sink));
    return sink;
  }
  Answer call(std::string_view name, const object& args) {
    auto sink = start(name, args);
    EXPECT_TRUE(sink->wait_for(1, 60s)) << name;
    return sink->answers().empty() ? Answer{} : sink->answers()[0];
  }
  const std::shared_ptr<AuthState>& auth() const { return auth_; }

 private:
  std::shared_ptr<AuthState> auth_ = std::make_shared<AuthState>();
  StateRegistry states_;
  HeadlessApp app_{states_};
  std::unique_ptr<CommandTable> table_;
};

std::string describe(const Answer& answer) {
  return (answer.ok ? "ok " : "error ") + to_json(answer.value);
}

// Runs a program and gives its standard output.
std::string output_of(platform::Command command) {
  command.set_stdout(platform::Stdio::pipe).set_stderr(platform::Stdio::null);
  auto child = platform::spawn(command);
  if (!child) return "spawn failed: " + child.error();
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  child->wait();
  return out;
}

// Runs one test of this program in a child process; true when it passed.
bool run_child(std::string_view test_name, std::string_view role,
               std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::Command command("/proc/self/exe");
  command.arg(fmt::format("--gtest_filter={}", test_name)).env(kChildVariable, role);
  for (const auto& [name, value] : env) command.env(name, value);
  auto child = platform::spawn(command);
  if (!child) return false;
  return child->wait().success();
}

const SecretSchema* test_schema() {
  static const SecretSchema schema = {"com.zendrik.desktop.Credential",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(std::string(kChildVariable).c_str()) != nullptr) GTEST_SKIP();
    ASSERT_TRUE(secure_store_account(std::nullopt, commands_.auth()));
  }
  Commands commands_;
};

TEST_F(Keyring, SecureStoreEdgeCasesThroughTheSixCommands) {
  const std::string key = "modelProviders.x.apiKey";
  const std::string b256(kMaxAccountBytes, 'b');
  const std::string a257(kMaxAccountBytes + 1, 'a');
  ASSERT_TRUE(CredentialStore("Zendrik Desktop", "legacy-k").write("old secret"));
  ASSERT_TRUE(CredentialStore("Zendrik Desktop", "legacy-empty").write(""));

  struct Step {
    std::string_view command;
    value args;
    bool ok;
    value expected;
  };
  const Step steps[] = {
      // Nobody signed in.
      {"secure_store_get", object{{"key", key}}, true, ""},
      {"secure_store_delete", object{{"key", key}}, true, true},
      {"secure_store_set", object{{"payload", object{{"key", key}, {"value", "v"}}}}, false,
       value(kSignInForSecrets)},
      {"secure_store_get", object{{"key", "   "}}, true, ""},
      {"secure_store_delete", object{{"key", "   "}}, true, true},
      // Account alice, with blanks around it, becomes the remembered one.
      {"secure_store_get", object{{"key", key}, {"account", " alice\t"}}, true, ""},
      {"secure_store_get", object{{"key", "   "}}, false, value(kSecretKeyRequired)},
      {"secure_store_set",
       object{{"payload", object{{"key", key}, {"value", "sk-alice"}, {"account", " alice "}}}},
       true, true},
      // Accounts that do not qualify are ignored; 256 bytes qualify.
      {"secure_store_get", object{{"key", key}, {"account", "a:b"}}, true, "sk-alice"},
      {"secure_store_get", object{{"key", key}, {"account", a257}}, true, "sk-alice"},
      {"secure_store_get", object{{"key", key}, {"account", b256}}, true, ""},
      {"secure_store_set",
       object{{"payload", object{{"key", key}, {"value", "sk-b"}, {"account", b256}}}}, true, true},
      {"secure_store_get", object{{"key", key}}, true, "sk-b"},
      {"secure_store_account", object{{"account", "alice"}}, true, nullptr},
      // Without an account the remembered one is used; blanks are stored as they are.
      {"secure_store_set", object{{"payload", object{{"key", "k2"}, {"value", "  "}}}}, true, true},
      {"secure_store_get", object{{"key", "k2"}, {"account", "alice"}}, true, "  "},
      {"secure_store_set", object{{"payload", object{{"key", "k2"}, {"value", ""}}}}, true, true},
      {"secure_store_get", object{{"key", "k2"}}, true, ""},
      {"secure_store_set", object{{"payload", object{{"key", "k2"}}}}, true, true},
      {"secure_store_set", object{{"payload", object{{"value", "x"}}}}, false,
       value(kSecretKeyRequired)},
      // Forgetting the account; "a:b" clears it through secure_store_account only.
      {"secure_store_account", object{{"account", nullptr}}, true, nullptr},
      {"secure_store_get", object{{"key", key}}, true, ""},
      {"secure_store_account", object{{"account", "alice"}}, true, nullptr},
      {"secure_store_get", object{{"key", key}, {"account", "a:b"}}, true, "sk-alice"},
      {"secure_store_get", object{{"key", key}}, true, "sk-alice"},
      {"secure_store_account", object{{"account", "a:b"}}, true, nullptr},
      {"secure_store_get", object{{"key", key}}, true, ""},
      // Legacy entries: unscoped keys only, found ones listed as often as named.
      {"secure_store_legacy_list",
       object{{"keys", boost::json::array{"", "zendrik-id.refresh-token", "legacy-k", "legacy-k",
                                          "legacy-empty", "legacy-none"}}},
       true, boost::json::array{"legacy-k", "legacy-k"}},
      {"secure_store_legacy_delete", object{{"keys", boost::json::array{"legacy-k", "legacy-k"}}},
       true, 1},
      {"secure_store_legacy_delete", object{{"keys", boost::json::array{"legacy-none"}}}, true, 0},
      {"secure_store_legacy_list", object{{"keys", boost::json::array{"legacy-k"}}}, true,
       boost::json::array{}},
      // The session's own keys stay out of reach.
      {"secure_store_get", object{{"key", "zendrik-id.refresh-token"}, {"account", "alice"}}, false,
       value(kReservedKeyText)},
      {"secure_store_delete", object{{"key", key}, {"account", "alice"}}, true, true},
      {"secure_store_get", object{{"key", key}, {"account", "alice"}}, true, ""},
      // The dispatcher refuses a missing key before the command runs.
      {"secure_store_get", object{}, false, "missing required key key"},
  };
  int index = 0;
  for (const Step& step : steps) {
    const Answer answer = commands_.call(step.command, step.args.as_object());
    SCOPED_TRACE(fmt::format("step {}: {} {}", index++, step.command, to_json(step.args)));
    EXPECT_EQ(answer.ok, step.ok) << describe(answer);
    if (step.command == "secure_store_get" && !step.ok && step.args.as_object().empty()) {
      EXPECT_TRUE(answer.value.is_string());  // the dispatcher's own text
      continue;
    }
    EXPECT_EQ(to_json(answer.value), to_json(step.expected)) << describe(answer);
  }
  // The last calls named alice, which qualifies.
  EXPECT_EQ(remembered_secret_account(commands_.auth()->secret_account), "alice");
}

TEST_F(Keyring, SecretToolFindsTheEntry) {
  const Answer set = commands_.call("secure_store_set",
                                    object{{"payload", object{{"key", "modelProviders.x.apiKey"},
                                                              {"value", "sk-seen"},
                                                              {"account", "alice"}}}});
  ASSERT_TRUE(set.ok) << describe(set);
  platform::Command lookup("secret-tool");
  lookup.args(
      {"lookup", "service", "Zendrik Desktop", "user", "account:alice:modelProviders.x.apiKey"});
  EXPECT_EQ(output_of(lookup), "sk-seen");
}

TEST_F(Keyring, FiftyConcurrentCallsOnDistinctKeys) {
  constexpr int kCalls = 50;
  auto key = [](int i) { return fmt::format("concurrent.{}", i); };
  // Half the keys exist beforehand; the calls then read those and write the others.
  for (int i = 0; i < kCalls; i += 2) {
    ASSERT_TRUE(commands_
                    .call("secure_store_set",
                          object{{"payload", object{{"key", key(i)},
                                                    {"value", fmt::format("value {}", i)},
                                                    {"account", "conc"}}}})
                    .ok);
  }
  std::vector<std::shared_ptr<test::RecordingSink>> sinks;
  for (int i = 0; i < kCalls; ++i) {
    if (i % 2 == 0) {
      sinks.push_back(
          commands_.start("secure_store_get", object{{"key", key(i)}, {"account", "conc"}}));
    } else {
      sinks.push_back(commands_.start(
          "secure_store_set", object{{"payload", object{{"key", key(i)},
                                                        {"value", fmt::format("value {}", i)},
                                                        {"account", "conc"}}}}));
    }
  }
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(sinks[i]->wait_for(1, 60s)) << i;
    const Answer answer = sinks[i]->answers()[0];
    ASSERT_TRUE(answer.ok) << i << " " << describe(answer);
    EXPECT_EQ(to_json(answer.value),
              i % 2 == 0 ? to_json(value(fmt::format("value {}", i))) : std::string("true"));
  }
  for (int i = 1; i < kCalls; i += 2) {
    sinks[i] = commands_.start("secure_store_get", object{{"key", key(i)}, {"account", "conc"}});
  }
  for (int i = 1; i < kCalls; i += 2) {
    ASSERT_TRUE(sinks[i]->wait_for(1, 60s));
    EXPECT_EQ(to_json(sinks[i]->answers()[0].value), to_json(value(fmt::format("value {}", i))));
  }
}

TEST_F(Keyring, SeveralMatchingItemsAreAnError) {
  ASSERT_TRUE(commands_
                  .call("secure_store_set",
                        object{{"payload",
                                object{{"key", "dup"}, {"value", "first"}, {"account", "alice"}}}})
                  .ok);
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(test_schema(), SECRET_COLLECTION_SESSION, "second",
                                         "second", nullptr, &error, "service", "Zendrik Desktop",
                                         "user", "account:alice:dup", nullptr))
      << (error ? error->message : "");
  const std::string prefix = "Entry is matched by 2 credentials: ";
  Answer answer = commands_.call("secure_store_get", object{{"key", "dup"}, {"account", "alice"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(std::string(answer.value.as_string()).substr(0, prefix.size()), prefix)
      << describe(answer);
  answer = commands_.call(
      "secure_store_set",
      object{{"payload", object{{"key", "dup"}, {"value", "third"}, {"account", "alice"}}}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(std::string(answer.value.as_string()).substr(0, prefix.size()), prefix);
  // Deleting ignores the failure.
  answer = commands_.call("secure_store_delete", object{{"key", "dup"}, {"account", "alice"}});
  EXPECT_TRUE(answer.ok);
}

TEST_F(Keyring, BinarySecretIsNotUtf8) {
  SecretValue* bytes = secret_value_new("\xff\xfe\x00x", 4, "application/octet-stream");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      test_schema(), SECRET_COLLECTION_DEFAULT, "binary", bytes, nullptr, &error, "service",
      "Zendrik Desktop", "user", "account:alice:binary", nullptr);
  secret_value_unref(bytes);
  ASSERT_TRUE(stored) << (error ? error->message : "");
  const Answer answer =
      commands_.call("secure_store_get", object{{"key", "binary"}, {"account", "alice"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(to_json(answer.value), to_json(value(kNotUtf8Text)));
}

// ---- Refresh credential custody -------------------------------------------------

std::optional<std::string> stored_refresh_credential() {
  auto secret = CredentialStore("Zendrik Desktop", "zendrik-id.refresh-token").read();
  EXPECT_TRUE(secret) << secret.error();
  return secret ? *secret : std::nullopt;
}

TEST_F(Keyring, KeepRefreshTokenTable) {
  using auth_session::keep_refresh_token;
  using auth_session::RefreshProtocol;
  struct Row {
    std::string_view name;
    std::string_view record;
    RefreshProtocol protocol;
    std::optional<std::string> passed;
    std::string_view record_after;  // with expires_at for expires_in 60 filled in below
    std::optional<std::string> stored;
  } rows[] = {
      {"the answer's token is kept", R"({"access_token":"a","refresh_token":"r-1"})",
       RefreshProtocol::Email, std::nullopt, R"({"access_token":"a","refreshable":true})",
       R"({"token":"r-1","protocol":"email"})"},
      {"a passed token wins", R"({"access_token":"a","refresh_token":"r-own"})",
       RefreshProtocol::OAuth, "r-passed", R"({"access_token":"a","refreshable":true})",
       R"({"token":"r-passed","protocol":"o_auth"})"},
      {"a blank token deletes", R"({"refresh_token":"   "})", RefreshProtocol::OAuth, std::nullopt,
       R"({"refreshable":false})", std::nullopt},
      {"a token outside the character set is still stored", R"({"refresh_token":"a b"})",
       RefreshProtocol::OAuth, std::nullopt, R"({"refreshable":true})",
       R"({"token":"a b","protocol":"o_auth"})"},
      {"a number deletes", R"({"refresh_token":5})", RefreshProtocol::OAuth, std::nullopt,
       R"({"refreshable":false})", std::nullopt},
      {"null deletes", R"({"refresh_token":null})", RefreshProtocol::OAuth, std::nullopt,
       R"({"refreshable":false})", std::nullopt},
      {"a string record is left alone", R"("tok")", RefreshProtocol::OAuth, std::nullopt,
       R"("tok")", std::nullopt},
  };
  for (const Row& row : rows) {
    // Something stored beforehand, so deletion shows.
    ASSERT_TRUE(CredentialStore("Zendrik Desktop", "zendrik-id.refresh-token").write("before"));
    auto record = parse_json(row.record);
    ASSERT_TRUE(record);
    auto kept = keep_refresh_token(*record, row.protocol, row.passed);
    ASSERT_TRUE(kept) << row.name << ": " << kept.error();
    EXPECT_EQ(to_sorted_json(*record), to_sorted_json(*parse_json(row.record_after))) << row.name;
    EXPECT_EQ(stored_refresh_credential(), row.stored) << row.name;
  }
  // expires_in becomes expires_at from the current time.
  auto record = parse_json(R"({"refresh_token":"r","expires_in":60})");
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(keep_refresh_token(*record, RefreshProtocol::OAuth, std::nullopt));
  const auto at = record->at("expires_at").to_number<std::int64_t>();
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(at, now + 60);
  EXPECT_LE(at, now + 62);
}

TEST_F(Keyring, RefreshCredentialIsReservedFromTheInterface) {
  auto record = parse_json(R"({"access_token":"a","refresh_token":"r-kept"})");
  ASSERT_TRUE(auth_session::keep_refresh_token(*record, auth_session::RefreshProtocol::Email,
                                               std::nullopt));
  const std::string reserved = to_json(value(kReservedKeyText));
  Answer answer = commands_.call("secure_store_get",
                                 object{{"key", "zendrik-id.refresh-token"}, {"account", "alice"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(to_json(answer.value), reserved);
  answer = commands_.call(
      "secure_store_set",
      object{{"payload", object{{"key", "zendrik-id.refresh-token"}, {"value", "planted"}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(to_json(answer.value), reserved);
  answer = commands_.call("secure_store_set",
                          object{{"payload", object{{"key", "zendrik-id.refresh-token"}}}});
  EXPECT_EQ(to_json(answer.value), reserved);
  answer = commands_.call("secure_store_delete", object{{"key", "zendrik-id.refresh-token"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(to_json(answer.value), reserved);
  EXPECT_EQ(stored_refresh_credential(), R"({"token":"r-kept","protocol":"email"})");

  // With a blank in front it is an ordinary scoped key.
  answer = commands_.call("secure_store_set",
                          object{{"payload", object{{"key", " zendrik-id.refresh-token"},
                                                    {"value", "mine"},
                                                    {"account", "alice"}}}});
  ASSERT_TRUE(answer.ok) << describe(answer);
  auto scoped =
      CredentialStore("Zendrik Desktop", "account:alice: zendrik-id.refresh-token").read();
  ASSERT_TRUE(scoped);
  EXPECT_EQ(*scoped, "mine");
  EXPECT_EQ(stored_refresh_credential(), R"({"token":"r-kept","protocol":"email"})");
  // "reziv-history-mcp:" keys stay reachable.
  answer = commands_.call(
      "secure_store_set",
      object{{"payload", object{{"key", "reziv-history-mcp:alice:w:u"}, {"value", "h"}}}});
  EXPECT_TRUE(answer.ok) << describe(answer);
  answer = commands_.call("secure_store_get", object{{"key", "reziv-history-mcp:alice:w:u"}});
  EXPECT_EQ(to_json(answer.value), "\"h\"");
}

// ---- Other processes ---------------------------------------------------------------

TEST_F(Keyring, EntrySurvivesAKeyringRestartForANewProcess) {
  ASSERT_NE(daemon_instance, nullptr);
  const Answer set = commands_.call("secure_store_set",
                                    object{{"payload", object{{"key", "persist"},
                                                              {"value", "kept across restarts"},
                                                              {"account", "alice"}}}});
  ASSERT_TRUE(set.ok) << describe(set);
  daemon_instance->stop();
  ASSERT_EQ(daemon_instance->start(), "");
  EXPECT_TRUE(run_child("KeyringChild.ReadsThePersistedEntry", "read-persisted"));
  // This process reconnects too.
  const Answer got =
      commands_.call("secure_store_get", object{{"key", "persist"}, {"account", "alice"}});
  EXPECT_EQ(to_json(got.value), "\"kept across restarts\"") << describe(got);
}

TEST_F(Keyring, DeadSessionBus) {
  EXPECT_TRUE(run_child("KeyringChild.DeadSessionBus", "dead-bus",
                        {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zendrik-no-bus"}}));
}

TEST(KeyringChild, ReadsThePersistedEntry) {
  if (!is_child("read-persisted")) GTEST_SKIP();
  auto state = std::make_shared<AuthState>();
  auto got = secure_store_get("persist", std::string("alice"), state);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "kept across restarts");
}

TEST(KeyringChild, DeadSessionBus) {
  if (!is_child("dead-bus")) GTEST_SKIP();
  auto starts_with_no_access = [](const std::string& text) {
    return text.substr(0, kNoAccess.size()) == kNoAccess && text.size() > kNoAccess.size();
  };
  auto state = std::make_shared<AuthState>();
  auto got = secure_store_get("k", std::string("alice"), state);
  ASSERT_FALSE(got);
  EXPECT_TRUE(starts_with_no_access(got.error())) << got.error();
  auto set = secure_store_set({std::string("k"), std::string("v"), std::string("alice")}, state);
  ASSERT_FALSE(set);
  EXPECT_TRUE(starts_with_no_access(set.error())) << set.error();
  auto deleted = secure_store_delete("k", std::string("alice"), state);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  auto listed = secure_store_legacy_list({"a", "b"});
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto removed = secure_store_legacy_delete({"a"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 0u);

  auto record = parse_json(R"({"access_token":"a","refresh_token":"r","expires_in":5})");
  auto kept =
      auth_session::keep_refresh_token(*record, auth_session::RefreshProtocol::OAuth, std::nullopt);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().substr(0, 7), "system:");
  EXPECT_TRUE(starts_with_no_access(kept.error().substr(7))) << kept.error();
  EXPECT_EQ(to_sorted_json(*record), R"({"access_token":"a","expires_in":5})");
}

}  // namespace
}  // namespace zendrik::auth
