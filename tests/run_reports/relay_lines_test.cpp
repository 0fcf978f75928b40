// A run's relay lines as the real relay writes them: requests of two runs
// through the relay to the OpenAI-compatible stand-in over HTTPS.
#include <gtest/gtest.h>

#include <chrono>

#include "relay_proxy/registration.h"
#include "relay_proxy/relay_state.h"
#include "relay_proxy/standin.h"
#include "report_fixture.h"
#include "support/test_ca.h"
#include "support/test_time.h"

namespace zendrik::run_reports {
namespace {

namespace fs = std::filesystem;
using relay_proxy::test_support::port_of;
using relay_proxy::test_support::raw_exchange;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

class RelayRunLines : public ReportCommands {
 protected:
  RelayRunLines() {
    relay_proxy::test_support::clear_proxy_settings();
    stand_in_ =
        std::make_unique<relay_proxy::test_support::StandIn>(ca_.server_cert, ca_.server_key);
    auto local = relay_proxy::relay_proxy_url(stand_in_->origin() + "/v1", relay_);
    EXPECT_TRUE(local.has_value()) << local.error();
    local_ = local.value_or("");
  }

  // One chat request through the relay carrying the run's correlation headers.
  void post_for(const std::string& run, const std::string& uuid) {
    const std::string body = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";
    const std::string path = local_.substr(local_.find('/', 7)) + "/chat/completions";
    const std::string answer =
        raw_exchange(port_of(local_), "POST " + path +
                                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                          "Content-Type: application/json\r\nx-zendrik-run-id: " +
                                          run + "\r\nx-zendrik-attempt-id: attempt:" + uuid +
                                          "\r\nContent-Length: " + std::to_string(body.size()) +
                                          "\r\n\r\n" + body);
    EXPECT_NE(answer.find(" 200 "), std::string::npos) << answer.substr(0, 200);
  }

  fs::path relay_log() const { return logs_ / "relay-proxy.log"; }

  Answer logs_within(const std::string& run, std::uint64_t since, std::uint64_t until) {
    return call("diagnostics_report_logs",
                {{"runId", run}, {"sinceMs", since}, {"untilMs", until}});
  }

  test::ScopedEnv home_{"HOME", dir_.path().string()};
  test::TestCa ca_ = test::make_test_ca(dir_.path() / "ca");
  test::ScopedEnv extra_ca_{"ZENDRIK_EXTRA_CA_FILE", ca_.ca_cert.string()};
  std::shared_ptr<relay_proxy::RelayState> relay_ = std::make_shared<relay_proxy::RelayState>();
  std::unique_ptr<relay_proxy::test_support::StandIn> stand_in_;
  std::string local_;
};

TEST_F(RelayRunLines, OnlyTheRunsLinesInsideTheWindowComeBack) {
  const std::uint64_t since = now_ms();
  post_for("runA", "0f8fad5b-d9cb-469f-a165-70867728950e");
  post_for("runB", "1f8fad5b-d9cb-469f-a165-70867728950e");
  auto finished = [&](const std::string& run) {
    const std::string text = text_of(relay_log());
    return text.find(R"("event":"finished")") != std::string::npos &&
           text.find(R"("run_id":")" + run + "\"") != std::string::npos;
  };
  ASSERT_TRUE(test::eventually([&] { return finished("runA") && finished("runB"); }));
  const std::uint64_t until = now_ms();

  const Answer a = logs_within("runA", since, until);
  ASSERT_TRUE(a.ok) << error_of(a);
  const std::string relay(a.value.at("relay").get_string());
  EXPECT_EQ(a.value.at("relayCorrelation"), "run_id");
  ASSERT_EQ(std::count(relay.begin(), relay.end(), '\n'), 1) << relay;
  EXPECT_NE(relay.find(R"("event":"started")"), std::string::npos);
  EXPECT_NE(relay.find(R"("event":"finished")"), std::string::npos);
  EXPECT_EQ(relay.find("runB"), std::string::npos);

  // A window that closes before the requests keeps them out.
  const Answer before = logs_within("runA", 0, since - 1);
  EXPECT_EQ(before.value.at("relay"), "");
  EXPECT_EQ(before.value.at("relayCorrelation"), "unavailable");

  // A relay log replaced by a link reads as empty.
  fs::rename(relay_log(), dir_.path() / "moved.log");
  fs::create_symlink(dir_.path() / "moved.log", relay_log());
  EXPECT_EQ(logs_within("runA", since, until).value.at("relay"), "");
}

}  // namespace
}  // namespace zendrik::run_reports
