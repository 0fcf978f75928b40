// A guard made with its defaults reads the host map of ZENDRIK_WEB_HOSTS_FILE.
// The map is read once per process, so this program sets the variable before
// any guard exists and holds only this test.
#include "public_http/public_http.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zendrik::public_http {
namespace {

TEST(HostSetting, DefaultGuardResolvesListedNamesOnly) {
  test::TempDir folder;
  test::ScopedEnv hosts(std::string(kHostsFileSetting),
                        folder.write("hosts", "# stand-ins\nengines.test 127.0.0.1\n").string());

  auto listed = check_public_target("http://engines.test:8080/search?q=1");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->addresses,
            (std::vector{http::SocketAddress{*http::IpAddress::parse("127.0.0.1"), 8080}}));

  auto literal = check_public_target("http://127.0.0.1:8080/");
  ASSERT_FALSE(literal.has_value());
  EXPECT_EQ(literal.error(), kLocalText);
}

}  // namespace
}  // namespace zendrik::public_http
