// The world of the e-mail sign-in, registration, profile and account API
// flows: gnome-keyring in the D-Bus session of keyring-session.sh, the
// Zendrik ID stand-in (ZENDRIK_SITE_ORIGIN points at it), a window host that
// counts the requests to bring the main window forward, and a command table
// with the account commands, driven as the interface drives it.
//
// Started once for the whole program by a global test environment. In a
// child run (kChildSetting set, see KeyringUnreachable) neither the keyring
// nor a stand-in is started: the child uses the parent's stand-in.
#pragma once

#include "lib/command_table.h"
#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/state_registry.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::test {

inline constexpr const char* kChildSetting = "ACCOUNT_FLOW_CHILD";

// The address the e-mail flows sign in with.
inline constexpr std::string_view kAda = "ada@example.test";

// The stand-in's origin (the parent's, in a child run).
std::string origin();
// How often the main window was asked to come forward so far.
int window_requests();

// POST /__control, /__reset; GET /__requests (control routes excluded).
void control(const std::string& json);
void reset_stand_in();
std::vector<boost::json::object> requests();
// The requests other than the remote configuration's.
std::vector<boost::json::object> service_requests();
std::vector<boost::json::object> requests_to(std::string_view path);
// The requests after the first `count` (the stand-in's codes and tokens stay
// known, which a reset would forget).
std::vector<boost::json::object> requests_after(std::size_t count);

// The stored Zendrik ID refresh credential, and writing one.
std::optional<std::string> stored_credential();
void store_credential(const std::string& secret);
std::string secret_tool_lookup();

class AccountFlow : public ::testing::Test {
 protected:
  void SetUp() override;

  std::shared_ptr<RecordingSink> start(std::string_view name, std::string_view args);
  // The answer's value, or "error:<text>".
  static boost::json::value outcome(const RecordingSink& sink);
  boost::json::value call(std::string_view name, std::string_view args = "{}",
                          std::chrono::seconds limit = std::chrono::seconds(60));

  // Requests a code for `email`, reads it from the outbox and confirms it:
  // the sign-in result.
  boost::json::value sign_in_by_email(const std::string& email);

  StateRegistry states_;
  HeadlessApp app_{states_};
  std::unique_ptr<CommandTable> table_;
};

// "error:<text>" as a text, else "not an error: <json>".
std::string error_of(const boost::json::value& v);

}  // namespace zendrik::test
