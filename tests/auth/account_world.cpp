#include "account_world.h"

#include "auth/account_commands.h"
#include "auth/credential_store.h"
#include "auth/secure_store.h"
#include "auth/sign_in_commands.h"
#include "deployment/deployment.h"
#include "email_stand_in.h"
#include "keyring_fixture.h"
#include "lib/catalogue.h"
#include "lib/json.h"
#include "stand_in.h"
#include "support/temp_dir.h"
#include "window/window_host.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zendrik::test {
namespace {

using boost::json::object;
using boost::json::value;

// Counts the requests to bring the main window forward (there is no window).
class CountingHost final : public window::WindowHost {
 public:
  std::shared_ptr<window::Window> find(const std::string&) override { return nullptr; }
  // Runs at once on the calling thread, so no test waits for the delay.
  void after(std::chrono::milliseconds, std::function<void()> fn) override { fn(); }
  // The lock is released before fn runs, so fn may call on_main or count() itself without
  // deadlocking on the mutex.
  void on_main(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    fn();
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
};

struct World {
  KeyringDaemon keyring;
  std::unique_ptr<ZendrikIdStandIn> stand_in;
  std::string origin;
  CountingHost host;
};
// Set only between the environment's SetUp and TearDown; the helpers below dereference it
// unchecked.
World* world = nullptr;

class AccountEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = new World;
    if (std::getenv(kChildSetting) == nullptr) {
      const std::string error = world->keyring.start();
      ASSERT_EQ(error, "") << error;
      world->stand_in = std::make_unique<ZendrikIdStandIn>();
      world->origin = world->stand_in->origin();
      ::setenv("ZENDRIK_SITE_ORIGIN", world->origin.c_str(), 1);
    } else {
      // Inherited from the parent process, which exported it before its tests began.
      world->origin = std::getenv("ZENDRIK_SITE_ORIGIN");
    }
    window::set_window_host(&world->host);
  }
  void TearDown() override {
    // The host is a member of world, so its pointer is withdrawn before world is deleted.
    window::set_window_host(nullptr);
    world->keyring.stop();
    delete world;
    world = nullptr;
  }
};
// The initialiser registers the environment before main runs, and gtest then owns the object. The
// variable exists only to make that call happen.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new AccountEnvironment);

auth::CredentialStore refresh_entry() {
  return auth::CredentialStore(std::string(auth::kSecretService), "zendrik-id.refresh-token");
}

}  // namespace

std::string origin() {
  return world->origin;
}

int window_requests() {
  return world->host.count();
}

void control(const std::string& json) {
  world->stand_in->control(json);
}

void reset_stand_in() {
  world->stand_in->reset();
}

std::vector<object> requests() {
  std::vector<object> out;
  const value all = world->stand_in->requests();
  for (const auto& r : all.as_array()) out.push_back(r.as_object());
  return out;
}

std::vector<object> service_requests() {
  std::vector<object> out;
  for (auto& r : requests())
    if (!r.at("path").as_string().starts_with("/.well-known/")) out.push_back(std::move(r));
  return out;
}

std::vector<object> requests_to(std::string_view path) {
  std::vector<object> out;
  for (auto& r : requests())
    if (r.at("path").as_string() == path) out.push_back(std::move(r));
  return out;
}

std::vector<object> requests_after(std::size_t count) {
  auto all = requests();
  // Guards the iterator arithmetic: a count beyond the end would step outside the vector. With 5
  // requests and a count of 3, the last two are returned.
  if (count >= all.size()) return {};
  return {std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(count)),
          std::make_move_iterator(all.end())};
}

std::optional<std::string> stored_credential() {
  // Two levels: the outer one fails when the keyring cannot be read, the inner one is empty when
  // nothing is stored. Both return nullopt, but the first also fails the test.
  auto read = refresh_entry().read();
  EXPECT_TRUE(read) << read.error();
  return read ? *read : std::nullopt;
}

void store_credential(const std::string& secret) {
  ASSERT_TRUE(refresh_entry().write(secret));
}

// Reads the entry with an outside program instead of CredentialStore, so a test can check what the
// keyring really holds. A missing entry gives an empty string.
std::string secret_tool_lookup() {
  std::string out;
  if (FILE* pipe = ::popen(
          "secret-tool lookup service 'Zendrik Desktop' user zendrik-id.refresh-token 2>/dev/null",
          "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

void AccountFlow::SetUp() {
  if (world->stand_in) {
    reset_stand_in();
    (void)refresh_entry().remove();
  }
  auto catalogue = parse_catalogue(builtin_catalogue_text());
  ASSERT_TRUE(catalogue);
  table_ = std::make_unique<CommandTable>(std::move(*catalogue));
  auth::register_account_commands(*table_);
  auth::register_sign_in_commands(*table_);
  deployment::register_commands(*table_);
  ASSERT_TRUE(table_->errors().empty()) << table_->errors()[0];
  table_->freeze();
  table_->set_main_thread(std::this_thread::get_id());
  states_.manage(std::make_shared<auth::AuthState>());
  states_.freeze();
}

std::shared_ptr<RecordingSink> AccountFlow::start(std::string_view name, std::string_view args) {
  auto sink = std::make_shared<RecordingSink>();
  table_->dispatch_text(app_, name, args, main_caller(), Reply(sink));
  return sink;
}

value AccountFlow::outcome(const RecordingSink& sink) {
  const auto answers = sink.answers();
  // A string rather than a failure, so that call() can return it after a timeout it has already
  // reported.
  if (answers.empty()) return "no answer";
  const Answer& a = answers[0];
  if (a.ok) return a.value;
  return value("error:" + std::string(a.value.is_string() ? a.value.get_string() : "?"));
}

value AccountFlow::call(std::string_view name, std::string_view args, std::chrono::seconds limit) {
  auto sink = start(name, args);
  EXPECT_TRUE(sink->wait_for(1, limit)) << name;
  return outcome(*sink);
}

value AccountFlow::sign_in_by_email(const std::string& email) {
  // The address is inserted without escaping, so it must not contain quotes or backslashes.
  const std::string payload = fmt::format(R"({{"payload":{{"email":"{}"}}}})", email);
  const value started = call("auth_email_start", payload);
  EXPECT_TRUE(started.is_object()) << to_json(started);
  const std::string code = mailed_code(origin(), email);
  return call("auth_email_confirm",
              fmt::format(R"({{"payload":{{"email":"{}","code":"{}"}}}})", email, code));
}

std::string error_of(const value& v) {
  return v.is_string() ? std::string(v.get_string()) : "not an error: " + to_json(v);
}

}  // namespace zendrik::test
