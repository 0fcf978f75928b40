// Without ZENDRIK_EXTRA_CA_FILE the relay trusts the public roots only, so
// the stand-in's test certificate is refused: 502 and "connect_error". Its
// own program, so that the relay's client is built without the setting.
#include "relay_proxy/registration.h"
#include "relay_proxy/relay_state.h"
#include "standin.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

namespace zendrik::relay_proxy {
namespace {
using namespace test_support;

TEST(RelayWithoutExtraCa, TestCertificateIsRefused) {
  test::TempDir dir;
  auto ca = test::make_test_ca(dir.path() / "ca");
  ::unsetenv("ZENDRIK_EXTRA_CA_FILE");
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  clear_proxy_settings();
  StandIn stand_in(ca.server_cert, ca.server_key);
  auto local = relay_proxy_url(stand_in.origin() + "/v1", std::make_shared<RelayState>());
  ASSERT_TRUE(local.has_value()) << local.error();
  std::string answer = raw_exchange(
      port_of(*local), "GET " + path_of(*local) + "/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with(R"({"error":{"message":"Нет связи с провайдером"}})")) << answer;
  auto lines = masked_lines(path_of(*local).substr(1, 16));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"ended\":\"connect_error\""), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace zendrik::relay_proxy
