// The portal file chooser against a stand-in portal on a private session
// bus: what OpenFile receives, and the chosen file, a cancel, or no portal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "lib/json.h"
#include "platform/process.h"
#include "shell/gtk_portal_chooser.h"
#include "support/child_output.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace zendrik::shell {
namespace {

class PortalChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string address = "unix:path=" + (dir_.path() / "session_bus").string();
    platform::Command bus("dbus-daemon");
    bus.args({"--session", "--nofork", "--print-address", "--address=" + address})
        .set_stdout(platform::Stdio::pipe)
        .set_stderr(platform::Stdio::null)
        .new_process_group();
    auto started = platform::spawn(bus);
    ASSERT_TRUE(started) << started.error();
    bus_.emplace(std::move(*started));
    ASSERT_TRUE(test::first_line(*bus_).starts_with(address));
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
  }
  void portal(const std::string& code, const std::string& uri) {
    platform::Command stub("/usr/bin/python3");
    stub.args({(test::source_dir() / "tests/support/portal-file-chooser.py").string(),
               log().string(), code, uri})
        .set_stdout(platform::Stdio::pipe)
        .new_process_group();
    auto started = platform::spawn(stub);
    ASSERT_TRUE(started) << started.error();
    stub_.emplace(std::move(*started));
    ASSERT_EQ(test::first_line(*stub_), "ready");
  }
  std::filesystem::path log() const { return dir_.path() / "portal.log"; }
  boost::json::value last_request() const {
    std::ifstream in(log());
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return parse_json(last).value_or(nullptr);
  }

  test::TempDir dir_;
  std::optional<test::ScopedEnv> bus_env_;
  std::optional<platform::Child> bus_;
  std::optional<platform::Child> stub_;
};

TEST_F(PortalChooser, AsksForOneFileAndAnswersThePathACancelOrNoPortal) {
  const std::string title = "Выберите файл MCP-сервера";
  EXPECT_EQ(portal_open_file("", title, "/home/u").outcome, PortalChoice::Outcome::Unavailable);

  portal("0", "file:///opt/my%20server/%FFbin");
  const PortalChoice chosen = portal_open_file("x11:4a", title, "/home/u");
  ASSERT_EQ(chosen.outcome, PortalChoice::Outcome::Chosen);
  EXPECT_EQ(chosen.path.native(),
            "/opt/my server/\xff"
            "bin");
  const auto request = last_request();
  ASSERT_TRUE(request.is_object());
  EXPECT_EQ(request.at("parent"), "x11:4a");
  EXPECT_EQ(request.at("title").as_string(), title);
  const auto& options = request.at("options").as_object();
  EXPECT_EQ(options.at("modal"), true);
  EXPECT_FALSE(options.contains("filters"));
  EXPECT_EQ(options.at("current_folder").as_string(), std::string("/home/u") + '\0');

  for (const char* code : {"1", "2"}) {
    stub_.reset();
    portal(code, "file:///ignored");
    EXPECT_EQ(portal_open_file("", title, ".").outcome, PortalChoice::Outcome::Cancelled) << code;
  }
}

}  // namespace
}  // namespace zendrik::shell
