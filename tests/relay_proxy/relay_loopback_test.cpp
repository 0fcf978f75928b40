// The relay against a scripted HTTPS provider on loopback: exact log lines,
// routing answers, forwarded headers, faults and concurrency.
#include "relay_client.h"
#include "relay_proxy/registration.h"
#include "relay_proxy/relay_state.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

namespace zendrik::relay_proxy {
namespace {
using namespace test_support;
using test::Exchange;
using test::RecordedRequest;

const std::string kAttempt = "attempt:0123ABCD-89ab-cdef-0123-456789abcdef";

// One CA, log folder and environment per process: the relay's client reads
// the extra-CA setting once, when the relay starts. The environment is never
// destroyed (the relay's threads may still log at exit), so its folder is
// removed by an exit handler.
struct ProviderEnvironment {
  test::TempDir dir;
  test::TestCa ca;
  ProviderEnvironment() {
    ca = test::make_test_ca(dir.path() / "ca");
    ::setenv("ZENDRIK_EXTRA_CA_FILE", ca.ca_cert.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    clear_proxy_settings();
  }
};
ProviderEnvironment& provider_environment() {
  static ProviderEnvironment* env = [] {
    auto* made = new ProviderEnvironment;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(provider_environment().dir.path(), ignored);
    });
    return made;
  }();
  return *env;
}

// The provider: answers by path.
void provider(const RecordedRequest& request, Exchange& exchange) {
  std::string path = request.target.substr(0, request.target.find('?'));
  auto sse = [&](std::vector<std::string> lines) {
    exchange.head(200, {{"Content-Type", "text/event-stream"}, {"X-Request-Id", "req_sse"}});
    for (const auto& line : lines) exchange.write(line);
  };
  if (path.ends_with("/done-only")) return sse({"data: [DONE]\n\n"});
  if (path.ends_with("/chat/completions")) {
    return sse({"data: {\"id\":\"chatcmpl-9\",\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n",
                "data: {\"choices\":[{\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":10,"
                "\"completion_tokens\":1}}\n\n",
                "data: {\"usage\":{\"prompt_tokens\":8,\"completion_tokens\":5}}\n\n",
                "data: [DONE]\n\n"});
  }
  if (path.ends_with("/non-ascii-id")) {
    return exchange.respond(200, {{"x-request-id", "req\xc3\xa9"}, {"request-id", "req_ok"}}, "{}");
  }
  if (path.ends_with("/status-599")) return exchange.respond(599, {}, "odd");
  if (path.ends_with("/cut")) {
    exchange.head(200, {{"Content-Length", "1000"}, {"Content-Type", "text/event-stream"}});
    exchange.write("data: {\"id\":\"chatcmpl-cut\"}\n\n");
    return exchange.close();
  }
  exchange.respond(200,
                   {{"Content-Type", "application/json"},
                    {"X-Request-Id", "req_1"},
                    {"Access-Control-Allow-Origin", "https://foreign.example"},
                    {"X-Note", "caf\xc3\xa9"},
                    {"Set-Cookie", "a=1"},
                    {"Set-Cookie", "b=2"}},
                   R"({"object":"list"})");
}

class RelayLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_environment();
    server_ = std::make_unique<test::LoopbackServer>(
        provider, test::LoopbackServerOptions{.tls_cert = provider_environment().ca.server_cert,
                                              .tls_key = provider_environment().ca.server_key});
  }
  // Registers a fresh provider address on the server; gives the local URL.
  std::string register_provider(const std::string& suffix) {
    auto local = relay_proxy_url(server_->origin() + "/" + suffix, relay_);
    EXPECT_TRUE(local.has_value()) << local.error();
    return local.value_or("");
  }
  static std::string route_id_of(const std::string& local) {
    std::string path = path_of(local);
    return path.substr(1, 16);
  }
  static std::string request(const std::string& method, const std::string& path,
                             const std::string& headers = "", const std::string& body = "") {
    return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Content-Length: {}\r\n\r\n{}",
                       method, path, headers, body.size(), body);
  }
  std::unique_ptr<test::LoopbackServer> server_;
  std::shared_ptr<RelayState> relay_ = std::make_shared<RelayState>();
};

TEST_F(RelayLoopback, LogLinePairs) {
  std::string correlation =
      fmt::format("x-zendrik-run-id: run-1\r\nx-zendrik-attempt-id: {}\r\n", kAttempt);
  std::string origin = server_->origin();
  std::string common_response =
      R"("bytes":17,"duration_ms":#,"ended":"eof","event":"finished","finish_reason":null,"first_byte_ms":#,"header_request_id":"req_1",)";
  struct Case {
    std::string name, method, rest, headers, body, started, finished;
  };
  std::
      vector<Case>
          cases{
              {"GET ignores correlation", "GET", "models", correlation, "",
               R"({"event":"started","method":"GET","model":null,"path":"v1/models","route_id":"ID","stream":null,"time_ms":#,"transport_id":#,"upstream":"ORIGIN","usage_requested":null,"version":2})",
               R"({)" + common_response +
                   R"("method":"GET","model":null,"path":"v1/models","provider_request_id":null,"route_id":"ID","saw_done":false,"sse_events":0,"status":200,"stream":null,"time_ms":#,"transport_id":#,"upstream":"ORIGIN","usage":null,"usage_requested":null,"usage_seen":false,"version":2})"},
              {"POST with correlation and a model", "POST", "v1/other", correlation,
               R"({"model":"gpt-4o","stream":false,"stream_options":{"include_usage":true}})",
               R"({"attempt_id":")" + kAttempt +
                   R"(","event":"started","method":"POST","model":"gpt-4o","path":"other","route_id":"ID","run_id":"run-1","stream":false,"time_ms":#,"transport_id":#,"upstream":"ORIGIN","usage_requested":true,"version":2})",
               R"({"attempt_id":")" + kAttempt + R"(",)" + common_response +
                   R"("method":"POST","model":"gpt-4o","path":"other","provider_request_id":null,"route_id":"ID","run_id":"run-1","saw_done":false,"sse_events":0,"status":200,"stream":false,"time_ms":#,"transport_id":#,"upstream":"ORIGIN","usage":null,"usage_requested":true,"usage_seen":false,"version":2})"},
              {"repeated run id, model with a space, body not JSON", "POST", "models",
               correlation + "x-zendrik-run-id: run-1\r\n", "not json",
               R"({"event":"started","method":"POST","model":null,"path":"v1/models","route_id":"ID","stream":null,"time_ms":#,"transport_id":#,"upstream":"ORIGIN","usage_requested":null,"version":2})",
               ""},
              {"65-byte run id", "POST", "models",
               fmt::format("x-zendrik-run-id: {}\r\nx-zendrik-attempt-id: {}\r\n",
                           std::string(65, 'r'), kAttempt),
               R"({"model":"a b"})",
               R"({"event":"started","method":"POST","model":null,"path":"v1/models","route_id":"ID","stream":null,"time_ms":#,"transport_id":#,"upstream":"ORIGIN","usage_requested":null,"version":2})",
               ""},
              {"stream with usage and finish reason", "POST", "chat/completions", "",
               R"({"model":"m","stream":true})",
               R"({"event":"started","method":"POST","model":"m","path":"v1/chat/completions","route_id":"ID","stream":true,"time_ms":#,"transport_id":#,"upstream":"ORIGIN","usage_requested":null,"version":2})",
               R"({"bytes":235,"duration_ms":#,"ended":"eof","event":"finished","finish_reason":"stop","first_byte_ms":#,"header_request_id":"req_sse","method":"POST","model":"m","path":"v1/chat/completions","provider_request_id":"chatcmpl-9","route_id":"ID","saw_done":true,"sse_events":4,"status":200,"stream":true,"time_ms":#,"transport_id":#,"upstream":"ORIGIN","usage":{"cache_write_tokens":null,"cached_input_tokens":null,"input_tokens":10,"output_tokens":5,"reasoning_tokens":null},"usage_requested":null,"usage_seen":true,"version":2})"},
              {"[DONE] only", "GET", "done-only", "", "",
               R"({"event":"started","method":"GET","model":null,"path":"other","route_id":"ID","stream":null,"time_ms":#,"transport_id":#,"upstream":"ORIGIN","usage_requested":null,"version":2})", R"({"bytes":14,"duration_ms":#,"ended":"eof","event":"finished","finish_reason":null,"first_byte_ms":#,"header_request_id":"req_sse","method":"GET","model":null,"path":"other","provider_request_id":null,"route_id":"ID","saw_done":true,"sse_events":1,"status":200,"stream":null,"time_ms":#,"transport_id":#,"upstream":"ORIGIN","usage":null,"usage_requested":null,"usage_seen":false,"version":2})"},
              {"non-ASCII x-request-id", "GET", "non-ascii-id", "", "",
               R"({"event":"started","method":"GET","model":null,"path":"other","route_id":"ID","stream":null,"time_ms":#,"transport_id":#,"upstream":"ORIGIN","usage_requested":null,"version":2})",
               R"({"bytes":2,"duration_ms":#,"ended":"eof","event":"finished","finish_reason":null,"first_byte_ms":#,"header_request_id":null,"method":"GET","model":null,"path":"other","provider_request_id":null,"route_id":"ID","saw_done":false,"sse_events":0,"status":200,"stream":null,"time_ms":#,"transport_id":#,"upstream":"ORIGIN","usage":null,"usage_requested":null,"usage_seen":false,"version":2})"},
          };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string local = register_provider(fmt::format("case-{}", i));
    std::string id = route_id_of(local);
    raw_exchange(port_of(local),
                 request(c.method, path_of(local) + "/" + c.rest, c.headers, c.body));
    auto lines = masked_lines(id);
    ASSERT_EQ(lines.size(), 2u) << c.name;
    auto fill = [&](std::string text) {
      for (auto [from, to] : {std::pair{std::string("\"ID\""), '"' + id + '"'},
                              std::pair{std::string("\"ORIGIN\""), '"' + origin + '"'}}) {
        for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
          text.replace(at, from.size(), to);
        }
      }
      return text;
    };
    EXPECT_EQ(lines[0], fill(c.started)) << c.name;
    if (!c.finished.empty()) {
      EXPECT_EQ(lines[1], fill(c.finished)) << c.name;
    }
  }
}

TEST_F(RelayLoopback, RoutingAnswersInTableOrder) {
  std::string local = register_provider("routes/v1");
  std::uint16_t port = port_of(local);
  std::string path = path_of(local);
  std::string id = route_id_of(local);
  auto message = [](const std::string& answer) {
    return answer.substr(answer.find("\r\n\r\n") + 4);
  };

  std::string options =
      raw_exchange(port,
                   "OPTIONS /0000000000000000/x HTTP/1.1\r\nAccess-Control-Request-Headers: x-a, "
                   "authorization\r\n\r\n");
  EXPECT_TRUE(options.starts_with("HTTP/1.1 204 No Content\r\n")) << options;
  EXPECT_NE(options.find("Access-Control-Allow-Headers: x-a, authorization\r\n"),
            std::string::npos);

  const std::string unknown =
      R"({"error":{"message":"Этот адрес провайдера не настроен в приложении"}})";
  const std::string no_path = R"({"error":{"message":"Нет такого пути у провайдера"}})";
  const std::string method = R"({"error":{"message":"Только GET и POST"}})";
  struct Case {
    std::string method, target, status, body;
  };
  for (const Case& c : std::vector<Case>{
           {"PUT", "/0000000000000000/v1/models", "404 Not Found", unknown},
           {"PUT", "/" + id, "404 Not Found", no_path},
           {"GET", "/" + id + "/", "404 Not Found", no_path},
           {"GET", "/" + id + "/v1/../x", "404 Not Found", no_path},
           {"PUT", path + "/models", "405 Method Not Allowed", method},
           {"get", path + "/models", "405 Method Not Allowed", method},
       }) {
    std::string answer = raw_exchange(port, request(c.method, c.target));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.target << answer;
    EXPECT_NE(answer.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
    EXPECT_EQ(message(answer), c.body) << c.method << " " << c.target;
  }
  EXPECT_TRUE(masked_lines(id).empty());

  // Two slashes before the id are served like one.
  std::string relayed = raw_exchange(port, request("GET", "/" + path + "/models?limit=2"));
  EXPECT_TRUE(relayed.starts_with("HTTP/1.1 200 OK\r\n")) << relayed;
  EXPECT_EQ(server_->requests().back().target, "/routes/v1/models?limit=2");
}

TEST_F(RelayLoopback, ForwardsThreeHeadersAndFiltersTheAnswer) {
  std::string local = register_provider("headers");
  std::string answer = raw_exchange(
      port_of(local),
      request("POST", path_of(local) + "/v1/models",
              "Authorization: Bearer first\r\nAuthorization: Bearer second\r\nCookie: c=1\r\n"
              "User-Agent: ua\r\nX-Other: 1\r\nContent-Type: application/json\r\n",
              "{}"));
  auto recorded = server_->requests().back();
  std::vector<std::string> names;
  for (const auto& [name, value] : recorded.headers) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Host", "authorization", "content-type", "Content-Length"}));
  EXPECT_EQ(recorded.header("authorization"), "Bearer first");
  EXPECT_EQ(recorded.body, "{}");

  std::string head = answer.substr(0, answer.find("\r\n\r\n") + 4);
  EXPECT_EQ(head,
            "HTTP/1.1 200 OK\r\n"
            "content-type: application/json\r\n"
            "x-request-id: req_1\r\n"
            "set-cookie: a=1\r\n"
            "set-cookie: b=2\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: authorization, content-type, accept\r\n"
            "Access-Control-Max-Age: 600\r\n"
            "Access-Control-Expose-Headers: x-request-id, request-id\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_TRUE(answer.ends_with(R"({"object":"list"})"));

  std::string odd = raw_exchange(port_of(local), request("GET", path_of(local) + "/status-599"));
  EXPECT_TRUE(odd.starts_with("HTTP/1.1 599 \r\n")) << odd;
}

TEST_F(RelayLoopback, CutBodyEndsWithAnErrorEvent) {
  std::string local = register_provider("faults");
  std::string answer = raw_exchange(port_of(local), request("GET", path_of(local) + "/cut"));
  EXPECT_NE(
      answer.find("data: {\"error\":{\"message\":\"Прокси: соединение с провайдером прервано ("),
      std::string::npos)
      << answer;
  EXPECT_TRUE(answer.ends_with(")\"}}\n\n")) << answer;
  auto lines = masked_lines(route_id_of(local));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"ended\":\"upstream_error\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"provider_request_id\":\"chatcmpl-cut\""), std::string::npos);
}

TEST_F(RelayLoopback, ClosedProviderPortIs502) {
  std::string origin = server_->origin();
  server_.reset();  // the port is closed now
  auto local = relay_proxy_url(origin + "/gone/v1", relay_);
  ASSERT_TRUE(local.has_value());
  std::string answer = raw_exchange(port_of(*local), request("GET", path_of(*local) + "/models"));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with(R"({"error":{"message":"Нет связи с провайдером"}})")) << answer;
  auto lines = masked_lines(route_id_of(*local));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(R"("duration_ms":#,"ended":"connect_error","event":"finished",)"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[1].find("\"status\""), std::string::npos);
  EXPECT_EQ(lines[1].find("\"bytes\""), std::string::npos);
}

TEST_F(RelayLoopback, ConcurrentRequestsGiveWholeLines) {
  std::string local = register_provider("concurrent");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 64; ++i) {
    threads.emplace_back([&] {
      std::string answer = raw_exchange(port_of(local), request("GET", path_of(local) + "/models"));
      if (answer.starts_with("HTTP/1.1 200 OK")) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 64);
  auto lines = raw_lines(route_id_of(local));
  ASSERT_EQ(lines.size(), 128u);
  std::set<std::string> started, finished;
  for (const auto& line : lines) {
    auto parsed = parse_json(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    std::string id(parsed->at("transport_id").get_string());
    (parsed->at("event") == "started" ? started : finished).insert(id);
  }
  EXPECT_EQ(started.size(), 64u);
  EXPECT_EQ(started, finished);
}

TEST_F(RelayLoopback, UncreatableLogFolderLeavesTheRelayWorking) {
  std::string local = register_provider("no-log");
  test::TempDir blocked;
  auto file = blocked.write("data", "a regular file where the folder would go");
  std::string saved = std::getenv("XDG_DATA_HOME");
  ::setenv("XDG_DATA_HOME", file.c_str(), 1);
  std::string answer = raw_exchange(port_of(local), request("GET", path_of(local) + "/models"));
  auto where = log_path();
  ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with(R"({"object":"list"})"));
  EXPECT_TRUE(where.string().starts_with(file.string())) << where;
  EXPECT_FALSE(std::filesystem::exists(where));
  EXPECT_TRUE(masked_lines(route_id_of(local)).empty());
}

}  // namespace
}  // namespace zendrik::relay_proxy
