// The relay between real clients (curl, the openai SDK) and the
// OpenAI-compatible stand-in, reached only through the registered URL and
// ZENDRIK_EXTRA_CA_FILE.
#include "relay_proxy/registration.h"
#include "relay_proxy/relay_state.h"
#include "standin.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

#include <thread>

namespace zendrik::relay_proxy {
namespace {
using namespace test_support;
using namespace std::chrono_literals;

struct Environment {
  test::TempDir dir;
  test::TestCa ca;
  std::unique_ptr<StandIn> stand_in;
  std::shared_ptr<RelayState> relay = std::make_shared<RelayState>();
  Environment() {
    ca = test::make_test_ca(dir.path() / "ca");
    ::setenv("ZENDRIK_EXTRA_CA_FILE", ca.ca_cert.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    clear_proxy_settings();
    stand_in = std::make_unique<StandIn>(ca.server_cert, ca.server_key);
  }
};
// Destroyed at exit, which stops the stand-in's process group.
Environment& environment() {
  static Environment env;
  return env;
}

std::string register_stand_in(const std::string& path) {
  auto local = relay_proxy_url(environment().stand_in->origin() + path, environment().relay);
  EXPECT_TRUE(local.has_value()) << local.error();
  return local.value_or("");
}

std::string curl(const std::vector<std::string>& args) {
  platform::Command command("curl");
  command.args({"-sN", "-D-", "--max-time", "20"}).args(args);
  return run_output(command);
}

std::string head_of(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n\r\n"));
}

TEST(RelayStandIn, OpenAiStreamedChatWithToolsMatchesDirect) {
  auto client_dir = test::source_dir() / "tests/relay_proxy/openai-client";
  ASSERT_TRUE(std::filesystem::exists(client_dir / "node_modules/openai"))
      << "run `npm ci` in " << client_dir << " (scripts/setup)";
  std::string local = register_stand_in("/v1");
  auto chat = [&](const std::string& base) {
    platform::Command command("node");
    command.arg((client_dir / "chat.mjs").string()).arg(base);
    command.env("NODE_EXTRA_CA_CERTS", environment().ca.ca_cert.string());
    return run_output(command);
  };
  std::string direct = chat(environment().stand_in->origin() + "/v1");
  std::string relayed = chat(local);
  EXPECT_NE(direct.find("\"tool_calls\":[{\"id\":\"call_1\""), std::string::npos) << direct;
  EXPECT_NE(direct.find("Hello, world"), std::string::npos) << direct;
  EXPECT_EQ(relayed, direct);

  // What reached the provider through the relay: five header names only.
  auto recorded = parse_json(environment().stand_in->control("GET", "/requests"));
  ASSERT_TRUE(recorded.has_value());
  const auto& last = recorded->as_array().back();
  std::set<std::string> names;
  for (const auto& header : last.at("headers").as_array()) {
    names.insert(std::string(header.as_array()[0].as_string()));
  }
  EXPECT_EQ(names, (std::set<std::string>{"host", "authorization", "content-type", "accept",
                                          "content-length"}));
}

TEST(RelayStandIn, CurlSeesFilteredHeadsAndStandardPhrases) {
  std::string local = register_stand_in("/v1");
  std::string models = curl({local + "/models", "-H", "Origin: app://localhost"});
  std::string head = head_of(models);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("x-request-id: req_standin-1"), std::string::npos) << head;
  EXPECT_EQ(head.find("x-standin-note"), std::string::npos) << head;
  EXPECT_EQ(head.find("foreign.example"), std::string::npos) << head;
  EXPECT_EQ(head.find("ontent-length"), std::string::npos) << head;
  EXPECT_EQ(head.find("ransfer-encoding"), std::string::npos) << head;
  EXPECT_NE(head.find("Access-Control-Allow-Origin: *"), std::string::npos) << head;
  EXPECT_NE(models.find("\"standin-model\""), std::string::npos);

  environment().stand_in->control("POST", "/script",
                                  R"({"path":"/v1/odd","mode":"status","status":599,"body":"{}"})");
  EXPECT_TRUE(curl({local + "/odd"}).starts_with("HTTP/1.1 599 \r\n"));
  environment().stand_in->control(
      "POST", "/script", R"({"path":"/v1/busy","mode":"status","status":429,"body":"{}"})");
  EXPECT_TRUE(curl({local + "/busy"}).starts_with("HTTP/1.1 429 Too Many Requests\r\n"));
}

TEST(RelayStandIn, ChunkedBodyCutMidChunkReachesTheClientAsAnErrorEvent) {
  std::string local = register_stand_in("/cut/v1");
  environment().stand_in->control("POST", "/script",
                                  R"({"path":"/cut/v1/chat/completions","mode":"cut_chunk"})");
  std::string answer = curl({local + "/chat/completions", "-d", R"({"stream":true})"});
  EXPECT_NE(answer.find("\"content\":\"Hi\""), std::string::npos) << answer;
  EXPECT_NE(
      answer.find("data: {\"error\":{\"message\":\"Прокси: соединение с провайдером прервано"),
      std::string::npos)
      << answer;
  auto lines = masked_lines(local.substr(local.find('/', 7) + 1, 16));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"ended\":\"upstream_error\""), std::string::npos) << lines[1];
}

TEST(RelayStandIn, KilledClientClosesTheProviderStream) {
  std::string local = register_stand_in("/endless/v1");
  environment().stand_in->control(
      "POST", "/script",
      R"({"path":"/endless/v1/chat/completions","mode":"endless","gap_ms":100})");
  platform::Command command("curl");
  command.args({"-sN", "-d", "{}", local + "/chat/completions"})
      .set_stdout(platform::Stdio::pipe)
      .new_process_group();
  auto client = platform::spawn(command);
  ASSERT_TRUE(client.has_value());
  char buffer[256];
  ASSERT_GT(::read(client->stdout_pipe().get(), buffer, sizeof buffer), 0);  // streaming now
  client->stop_group(SIGKILL);
  client->wait();

  // The relay notices the client's end and closes the provider's socket.
  EXPECT_TRUE(test::eventually([&] {
    return environment().stand_in->control("GET", "/closed").find("/endless/v1/") !=
           std::string::npos;
  })) << "the provider's socket stayed open";
  std::vector<std::string> lines;
  EXPECT_TRUE(test::eventually([&] {
    lines = masked_lines(local.substr(local.find('/', 7) + 1, 16));
    return lines.size() >= 2;
  }));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"ended\":\"client_closed\""), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace zendrik::relay_proxy
