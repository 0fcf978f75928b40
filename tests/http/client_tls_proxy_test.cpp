// Trust (extra roots, ZENDRIK_EXTRA_CA_FILE), proxies and pinned addresses.
#include "http/client.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "test_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zendrik::http {
namespace {

using namespace std::chrono_literals;

// A path that cannot be opened gives an empty string, not an error, so a wrong path shows up only
// in the assertions that use the text.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class ClientTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The CA comes first because the server's options take their certificate and key paths from
    // it.
    ca_ = test::make_test_ca(dir_.path());
    server_ = std::make_unique<test::LoopbackServer>(
        test::reply(200, {}, "secure"),
        test::LoopbackServer::Options{
            .bind_address = "127.0.0.1", .tls_cert = ca_.server_cert, .tls_key = ca_.server_key});
  }
  // Builds a client, sends one GET and reads at most 100 bytes of the body. A failure in any of
  // the three steps comes back through the same result, so a test that expects success needs only
  // one check.
  std::expected<std::string, Error> fetch(Options options = {}) {
    auto client = Client::build(std::move(options));
    if (!client) return std::unexpected(client.error());
    Request request{"GET", server_->url("/"), {}, {}};
    auto response = client->send(request);
    if (!response) return std::unexpected(response.error());
    return response->read_up_to(100);
  }

  // The value "*" is the usual wildcard for every host, which keeps a proxy configured on the
  // developer's machine out of these tests. Both spellings are set because either may be
  // consulted.
  test::ScopedEnv no_proxy_{"no_proxy", "*"};
  test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
  test::ScopedEnv no_extra_{"ZENDRIK_EXTRA_CA_FILE", std::nullopt};
  test::ScopedEnv no_extra_twin_{"VITE_ZENDRIK_EXTRA_CA_FILE", std::nullopt};
  test::TempDir dir_;
  test::TestCa ca_;
  std::unique_ptr<test::LoopbackServer> server_;
};

TEST_F(ClientTls, VerificationFailsWithoutTheCa) {
  auto result = fetch();
  ASSERT_FALSE(result.has_value());
  // A certificate that fails verification counts as a connection failure, the same kind as a
  // server that cannot be reached.
  EXPECT_EQ(result.error().kind, Error::Kind::Connect) << result.error().text;
}

TEST_F(ClientTls, CallersExtraRoot) {
  EXPECT_EQ(fetch(options([&](Options& o) { o.extra_ca_pem = {read_file(ca_.ca_cert)}; })).value(),
            "secure");
  // Unusable PEM text is refused while the client is built, before any request exists.
  EXPECT_FALSE(Client::build(options([&](Options& o) {
                 o.extra_ca_pem = {"not a certificate"};
               })).has_value());
}

TEST_F(ClientTls, ExtraCaFileSetting) {
  {
    test::ScopedEnv extra("ZENDRIK_EXTRA_CA_FILE", ca_.ca_cert.string());
    EXPECT_EQ(fetch().value(), "secure");
  }
  {
    // The system's roots stay: the file only adds.
    test::ScopedEnv extra("ZENDRIK_EXTRA_CA_FILE", ca_.ca_cert.string());
    auto roots_only = Client::build({});
    EXPECT_TRUE(roots_only.has_value());
  }
  {
    // A configured file that cannot be read fails the build instead of being ignored, and the
    // message names the variable so that the user knows which setting to correct.
    test::ScopedEnv missing("ZENDRIK_EXTRA_CA_FILE", (dir_.path() / "missing.pem").string());
    auto client = Client::build({});
    ASSERT_FALSE(client.has_value());
    EXPECT_NE(client.error().text.find("ZENDRIK_EXTRA_CA_FILE"), std::string::npos);
    auto empty = dir_.write("empty.pem", "no certificate here\n");
    test::ScopedEnv not_pem("ZENDRIK_EXTRA_CA_FILE", empty.string());
    EXPECT_FALSE(Client::build({}).has_value());
  }
  // Both scopes have ended, so the variable is cleared again and the server is unknown once more:
  // roots loaded for earlier clients do not carry over to new ones.
  EXPECT_FALSE(fetch().has_value());
}

class ClientProxy : public ::testing::Test {
 protected:
  test::LoopbackServer proxy_{test::reply(200, {}, "from the proxy")};
  test::LoopbackServer target_{test::reply(200, {}, "from the target")};
  // Initialised after the proxy server, since the value is that server's own origin.
  test::ScopedEnv http_proxy_{"http_proxy", proxy_.origin()};
  test::ScopedEnv no_proxy_{"no_proxy", std::nullopt};
  test::ScopedEnv no_proxy_upper_{"NO_PROXY", std::nullopt};

  std::string fetch(Options options) {
    auto client = Client::build(std::move(options)).value();
    Request request{"GET", target_.url("/via?q=1"), {}, {}};
    auto response = client.send(request);
    if (!response) return "error: " + response.error().text;
    return response->read_up_to(100).value_or("read error");
  }
};

TEST_F(ClientProxy, EnvironmentProxyByDefault) {
  EXPECT_EQ(fetch({}), "from the proxy");
  ASSERT_EQ(proxy_.requests().size(), 1u);
  // A request through an HTTP proxy carries the whole URL in its request line, not just
  // "/via?q=1"; this is what tells the proxy where to go.
  EXPECT_EQ(proxy_.requests()[0].target, target_.url("/via?q=1"));
  EXPECT_TRUE(target_.requests().empty());
}

TEST_F(ClientProxy, NoProxyWhenAsked) {
  EXPECT_EQ(fetch(options([&](Options& o) { o.no_proxy = true; })), "from the target");
  // Pinning alone also bypasses the proxy, with no_proxy left unset: through a proxy, the proxy
  // would choose the address and the pin would mean nothing.
  EXPECT_EQ(
      fetch(options([&](Options& o) { o.pinned = std::vector{*IpAddress::parse("127.0.0.1")}; })),
      "from the target");
  EXPECT_EQ(proxy_.connections_accepted(), 0u);
  EXPECT_EQ(target_.requests().size(), 2u);
}

class ClientPinning : public ::testing::Test {
 protected:
  test::ScopedEnv no_proxy_{"no_proxy", "*"};
  test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
};

TEST_F(ClientPinning, ANameGoesToThePinnedAddressesOnly) {
  test::LoopbackServer first(test::reply(200, {}, "first"));
  test::LoopbackServer second(test::reply(200, {}, "second"),
                              {.bind_address = "127.0.0.2", .tls_cert = {}, .tls_key = {}});
  auto pinned_to = [](const char* address) {
    return Client::build(
               options([&](Options& o) { o.pinned = std::vector{*IpAddress::parse(address)}; }))
        .value();
  };
  // ".test" names never resolve through DNS: reaching a server proves the pin.
  for (const char* host : {"pinned.test", "PINNED.test."}) {
    Request request{
        "GET", "http://" + std::string(host) + ":" + std::to_string(second.port()) + "/", {}, {}};
    auto response = pinned_to("127.0.0.2").send(request);
    ASSERT_TRUE(response.has_value()) << host << ": " << response.error().text;
    EXPECT_EQ(response->read_up_to(100).value(), "second");
    EXPECT_EQ(second.requests().back().peer_address, "127.0.0.1");
  }

  // Aimed at 127.0.0.1 but allowed only 127.0.0.2: refused before connecting.
  Request literal{"GET", first.url("/"), {}, {}};
  auto refused = pinned_to("127.0.0.2").send(literal);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Error::Kind::Connect);
  EXPECT_NE(refused.error().text.find("127.0.0.1"), std::string::npos) << refused.error().text;
  // Counting connections rather than requests shows that not even a TCP connection was opened.
  EXPECT_EQ(first.connections_accepted(), 0u);
}

}  // namespace
}  // namespace zendrik::http
