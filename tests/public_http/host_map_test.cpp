// The host map as the guard applies it, from the shared case table
// (tests/fixtures/web/host-map-cases.json): each case's file is loaded as a
// user's ZENDRIK_WEB_HOSTS_FILE would be and a guarded request goes to a
// loopback server. Names outside the map resolve to 127.0.0.1, as a hostile
// resolver would answer, and the real address test judges them: only the
// map may admit loopback, and only for its own names.
#include "http/url.h"
#include "lib/json.h"
#include "public_http/public_http.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

namespace zendrik::public_http {
namespace {

using namespace std::chrono_literals;

std::string with_port(std::string_view text, std::uint16_t port) {
  return std::regex_replace(std::string(text), std::regex(R"(\{port\})"), std::to_string(port));
}

// The guard's resolver keeps a reference to `asked`, so that vector must outlive the guard.
// Members not set here, the address test among them, keep their defaults.
Guard guard_with(std::shared_ptr<const HostMap> hosts, std::vector<std::string>& asked) {
  Guard guard;
  guard.hosts = std::move(hosts);
  guard.resolve =
      [&asked](const std::string& host, std::uint16_t port,
               Clock::time_point) -> std::expected<std::vector<http::SocketAddress>, std::string> {
    // Recorded before answering, so the test can tell a name taken from the map from one that was
    // resolved.
    asked.push_back(host);
    return std::vector{http::SocketAddress{*http::IpAddress::parse("127.0.0.1"), port}};
  };
  return guard;
}

TEST(HostMap, GuardAdmitsOnlyListedNamesAsTheSharedCasesSay) {
  auto fixture = parse_json(test::file_bytes(test::fixture("web/host-map-cases.json")));
  ASSERT_TRUE(fixture.has_value()) << fixture.error();
  const auto& cases = fixture->at("cases").as_array();
  // With no cases the loop below would pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& entry : cases) {
    const auto& item = entry.as_object();
    SCOPED_TRACE(std::string(item.at("name").as_string()));
    std::string file;
    for (const auto& line : item.at("file").as_array()) {
      // Every array element becomes a line of its own, the last one ended by a line feed too.
      file += std::string(line.as_string()) + "\n";
    }
    test::TempDir folder;
    // The capture spans just the load, so output from the server or the request cannot change the
    // line count below.
    testing::internal::CaptureStderr();
    auto hosts = std::make_shared<const HostMap>(load_host_map(folder.write("hosts", file)));
    std::string warning = testing::internal::GetCapturedStderr();
    const bool ignored = item.at("ignored").as_bool();
    // A file with a broken line must leave no names at all, not the good ones. It also means that
    // a case not marked as ignored has to list at least one name.
    EXPECT_EQ(hosts->empty(), ignored);
    EXPECT_EQ(std::ranges::count(warning, '\n'), ignored ? 1 : 0) << warning;
    if (ignored) {
      EXPECT_NE(warning.find("ZENDRIK_WEB_HOSTS_FILE"), std::string::npos) << warning;
    }

    std::string redirect;
    if (auto found = item.find("redirect"); found != item.end()) {
      redirect = std::string(found->value().as_string());
    }
    // The handler needs the port for its redirect, but the server picks it while being
    // constructed. So the handler captures this variable by reference, and it is filled in below
    // before the first request is sent.
    std::uint16_t port = 0;
    test::LoopbackServer server(
        [&](const test::RecordedRequest& request, test::Exchange& exchange) {
          // The hop sends the client on to the case's redirect target, which puts a second URL
          // before the guard within one request.
          if (request.target == "/hop") {
            exchange.respond(302, {{"Location", with_port(redirect, port)}}, "");
          } else {
            exchange.respond(200, {}, "landed");
          }
        });
    port = server.port();

    std::vector<std::string> asked;
    Guard guard = guard_with(hosts, asked);
    boost::urls::url url = http::parse_url(with_port(item.at("url").as_string(), port)).value();
    std::string method = "GET";
    http::Headers headers;
    std::optional<std::string> body;
    auto response = request_with_budget(url, method, headers, body, 30s, guard);

    // Requests for /hop are not counted, so a case whose first URL is admitted and whose redirect
    // is refused still expects 0 here.
    const auto landed = std::ranges::count_if(
        server.requests(), [](const auto& request) { return request.target == "/landing"; });
    if (item.at("admitted").as_bool()) {
      ASSERT_TRUE(response.has_value()) << response.error().text;
      EXPECT_EQ(response->status(), 200);
      EXPECT_EQ(landed, 1);
      EXPECT_TRUE(asked.empty()) << "a listed name went to the resolver";
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().text, kLocalText);
      EXPECT_EQ(landed, 0);
    }
  }
}

// The sentence names the line that broke a rule; the map is all or nothing.
TEST(HostMap, ParseNamesTheFirstBrokenLine) {
  // `names` is compared only for accepted rows; a refused row has no map to measure.
  struct Row {
    const char* text;
    const char* error;  // nullptr: accepted
    std::size_t names;
  } rows[] = {
      {"", nullptr, 0},
      {"# only a comment\n\n", nullptr, 0},
      {"a.test 127.0.0.1\r\nb.test ::1\r\n", nullptr, 2},
      {"a.test 127.0.0.1\nb.test 10.0.0.1\n", "line 2: 10.0.0.1 is not a loopback address", 0},
      {"a.test ::ffff:127.0.0.1", "line 1: ::ffff:127.0.0.1 is not a loopback address", 0},
      {"a.test localhost", "line 1: localhost is not a loopback address", 0},
      {"\n\nlocalhost 127.0.0.1", "line 3: localhost is not a name under .test", 0},
      {"a..test 127.0.0.1", "line 1: a..test is not a name under .test", 0},
      {".test 127.0.0.1", "line 1: .test is not a name under .test", 0},
      {"a_b.test 127.0.0.1", "line 1: a_b.test is not a name under .test", 0},
      {"a.test.com 127.0.0.1", "line 1: a.test.com is not a name under .test", 0},
      {"a.test", "line 1: expected \"<name> <address>\"", 0},
      {"a.test 127.0.0.1\nA.TEST 127.0.0.1", "line 2: a.test is listed twice", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto map = parse_host_map(row.text);
    if (row.error) {
      ASSERT_FALSE(map.has_value());
      EXPECT_EQ(map.error(), row.error);
    } else {
      ASSERT_TRUE(map.has_value()) << map.error();
      EXPECT_EQ(map->size(), row.names);
    }
  }
}

TEST(HostMap, AnUnreadableFileIsIgnoredWithOneLine) {
  test::TempDir folder;
  testing::internal::CaptureStderr();
  // The folder exists but the file does not, so opening it fails. The caller gets an empty map and
  // no exception.
  HostMap map = load_host_map(folder.path() / "missing");
  std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(std::ranges::count(warning, '\n'), 1) << warning;
}

}  // namespace
}  // namespace zendrik::public_http
