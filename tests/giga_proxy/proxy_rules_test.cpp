// The proxy's rules that need no GigaChat: request paths, the headers sent
// each way, Retry-After and the retry schedule, the model list's extra entry,
// the debug log, the checks of ensure() and the embedded root certificate.
#include "giga_proxy/debug_log.h"
#include "giga_proxy/giga_state.h"
#include "giga_proxy/proxy.h"
#include "giga_proxy/retry.h"
#include "giga_proxy/root_certificate.h"
#include "giga_proxy/routing.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace zendrik::giga_proxy {
namespace {
using namespace std::chrono_literals;

// The root the GigaChat hosts chain to ("Russian Trusted Root CA") is
// embedded; its fingerprint is the one its issuer publishes, written here in
// the published form so that a changed file or a changed pin both fail.
TEST(RootCertificate, IsTheRussianTrustedRootCaWithItsPublishedFingerprint) {
  constexpr std::string_view kPublished =
      "D2:6D:2D:02:31:B7:C3:9F:92:CC:73:85:12:BA:54:10:35:19:E4:40:5D:68:B5:BD:70:3E:97:88:CA:8E:"
      "CF:31";
  // The published form is upper-case hex with colons, while certificate_sha256() is expected to
  // give bare lower-case hex, so "D2:6D" has to become "d26d" before the two can be compared. The
  // cast to unsigned char is needed because std::tolower is undefined for negative char values.
  std::string expected;
  for (char c : kPublished) {
    if (c != ':') expected += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(certificate_sha256(embedded_root_pem()), expected);
  auto pem = root_certificate_pem();
  // This has to be an ASSERT, since the next lines dereference the result.
  ASSERT_TRUE(pem.has_value()) << pem.error();
  EXPECT_EQ(*pem, embedded_root_pem());
  EXPECT_NE(pem->find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
}

// Each row gives a request target and the parts it must split into. Rows that must be refused
// leave the last three fields empty, and those are not compared.
TEST(ProxyPath, AcceptsOnlyAKnownScopeVersionOneAndARoute) {
  struct Case {
    const char* target;
    bool accepted;
    const char* scope;
    const char* route;
    const char* query;
  };
  for (Case c : {
           // The route ends at the first question mark and the rest is the query, slashes
           // included, so "a/b?q/v2" gives route "a/b" and query "q/v2". A doubled leading slash
           // is accepted. "/v1" needs its closing slash, with or without a query, and the scope
           // must match in exact case.
           Case{"/GIGACHAT_API_PERS/v1/chat/completions", true, "GIGACHAT_API_PERS",
                "chat/completions", ""},
           Case{"//GIGACHAT_API_B2B/v1/models?x=1&y", true, "GIGACHAT_API_B2B", "models", "x=1&y"},
           Case{"/GIGACHAT_API_CORP/v1/", true, "GIGACHAT_API_CORP", "", ""},
           Case{"/GIGACHAT_API_CORP/v1/a/b?q/v2", true, "GIGACHAT_API_CORP", "a/b", "q/v2"},
           Case{"/GIGACHAT_API_PERS/v1", false, "", "", ""},
           Case{"/GIGACHAT_API_PERS/v1?x/y", false, "", "", ""},
           Case{"/GIGACHAT_API_PERS/v2/models", false, "", "", ""},
           Case{"/gigachat_api_pers/v1/models", false, "", "", ""},
           Case{"/GIGACHAT_API_X/v1/models", false, "", "", ""},
           Case{"/", false, "", "", ""},
       }) {
    auto path = parse_proxy_path(c.target);
    // Once this holds, the continue below skips only rows that were meant to be refused.
    ASSERT_EQ(path.has_value(), c.accepted) << c.target;
    if (!path) continue;
    EXPECT_EQ(path->scope, c.scope) << c.target;
    EXPECT_EQ(path->route, c.route) << c.target;
    EXPECT_EQ(path->query, c.query) << c.target;
  }
}

TEST(UpstreamHeaders, DropsBrowserAndPrivateHeadersAndAddsTheToken) {
  // Upper-case and lower-case spellings such as "REFERER" and "x-zendrik-run-id" are mixed in
  // because header names must match whatever their case. The client's own Authorization carries
  // its key and must not travel on beside the token.
  loopback_http::Headers client{{"Host", "127.0.0.1:1"},
                                {"Origin", "app://localhost"},
                                {"REFERER", "app://localhost/x"},
                                {"Connection", "keep-alive"},
                                {"Authorization", "Bearer key"},
                                {"X-Zendrik-Budgeted", "1"},
                                {"x-zendrik-run-id", "r"},
                                {"User-Agent", "ua"},
                                {"Accept", "text/event-stream"},
                                {"Accept-Encoding", "gzip, br"},
                                {"Content-Type", "application/json"}};
  http::Headers plain = upstream_headers(client, "tok", false);
  // The new Authorization comes first and the surviving headers follow in the client's order.
  EXPECT_EQ(plain, (http::Headers{{"Authorization", "Bearer tok"},
                                  {"User-Agent", "ua"},
                                  {"Accept", "text/event-stream"},
                                  {"Accept-Encoding", "gzip, br"},
                                  {"Content-Type", "application/json"}}));
  // With the flag set, the client's "gzip, br" gives way to "identity" at the end of the list.
  // That asks for an uncompressed answer, whose text can then be read and changed.
  http::Headers identity = upstream_headers(client, "tok", true);
  EXPECT_EQ(identity, (http::Headers{{"Authorization", "Bearer tok"},
                                     {"User-Agent", "ua"},
                                     {"Accept", "text/event-stream"},
                                     {"Content-Type", "application/json"},
                                     {"Accept-Encoding", "identity"}}));
}

TEST(AnswerHeaders, KeepsGigaHeadersInOrderAndEndsWithCors) {
  // Four of these must go: the length and transfer coding that describe the upstream's own
  // message, its foreign allowed origin, and X-Note, whose value holds bytes outside ASCII. The
  // two Set-Cookie entries must both survive, so headers cannot be merged by name.
  http::Headers upstream{{"Content-Type", "text/event-stream"},
                         {"Content-Length", "10"},
                         {"Transfer-Encoding", "chunked"},
                         {"Access-Control-Allow-Origin", "https://foreign.example"},
                         {"X-Note", "caf\xc3\xa9"},
                         {"Set-Cookie", "a=1"},
                         {"Set-Cookie", "b=2"},
                         {"Content-Encoding", "gzip"}};
  auto kept = answer_headers(upstream, false);
  // Four kept headers at indexes 0 to 3 plus four CORS headers at 4 to 7 make eight. The ASSERT
  // also guards the indexing below.
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept[0], (std::pair<std::string, std::string>{"Content-Type", "text/event-stream"}));
  EXPECT_EQ(kept[1].second, "a=1");
  EXPECT_EQ(kept[2].second, "b=2");
  EXPECT_EQ(kept[3].first, "Content-Encoding");
  EXPECT_EQ(kept[4], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "*"}));
  EXPECT_EQ(kept[6].second, "authorization, content-type, accept");
  // For a rewritten body Content-Encoding is dropped too, as it would no longer describe the bytes
  // sent. Three kept headers plus four make seven, and the CORS block starts at index 3.
  auto rewritten = answer_headers(upstream, true);
  EXPECT_EQ(rewritten.size(), 7u);
  EXPECT_EQ(rewritten[3].first, "Access-Control-Allow-Origin");
}

TEST(RetryAfter, OnlyPlainSecondsCount) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> seconds;
  };
  // Spaces and tabs around the number and one leading plus are allowed. A number too large for 64
  // bits saturates at UINT64_MAX instead of failing, so it still counts as a very long wait. A
  // fraction, a date, a sign alone, a digit outside ASCII or a trailing control byte gives no
  // value.
  for (Case c : {Case{"1", 1}, Case{" \t+120\t ", 120}, Case{"0", 0},
                 Case{"99999999999999999999999", UINT64_MAX}, Case{"1.5", std::nullopt},
                 Case{"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}, Case{"", std::nullopt},
                 Case{"+", std::nullopt}, Case{"-1", std::nullopt}, Case{"1 2", std::nullopt},
                 Case{"\xd9\xa1", std::nullopt}, Case{"1\x01", std::nullopt}}) {
    EXPECT_EQ(retry_after_seconds(c.value), c.seconds) << c.value;
  }
}

TEST(RetrySchedule, StepsTwoFourEightCappedAndAdvancingOnSuggestions) {
  // The steps are 2, 4 and 8 units, here with a unit of 10 ms. A server's suggestion replaces the
  // current step but still spends it: 120 stands in for the 4-unit step, so the call after it
  // gives 8 units, 80 ms.
  RetrySchedule schedule(false);
  EXPECT_EQ(schedule.next_wait(std::nullopt, 10ms), 20ms);
  EXPECT_EQ(schedule.next_wait(120, 10ms), 200ms);  // the suggestion, capped at 20
  EXPECT_FALSE(schedule.used_up());
  EXPECT_EQ(schedule.next_wait(std::nullopt, 10ms), 80ms);  // the third step, not the second
  EXPECT_TRUE(schedule.used_up());
  // Built with true, the schedule has no waits from the start, so a caller that checks used_up()
  // first never retries.
  EXPECT_TRUE(RetrySchedule(true).used_up());
}

TEST(ModelList, UltraIsAddedOnceAndOnlyToAParsedList) {
  // The entry goes to the end of "data", and members after the array, such as "object", keep their
  // place.
  EXPECT_EQ(with_ultra_model(R"({"data":[{"id":"GigaChat"}],"object":"list"})"),
            R"({"data":[{"id":"GigaChat"},{"id":"GigaChat-3-Ultra","object":"model",)"
            R"("owned_by":"salutedevices","type":"chat"}],"object":"list"})");
  // An id that merely begins with the Ultra name is enough to keep the entry from being added.
  EXPECT_EQ(with_ultra_model(R"({"data":[{"id":"GigaChat-3-Ultra-preview"}]})"),
            R"({"data":[{"id":"GigaChat-3-Ultra-preview"}]})");
  // Valid JSON whose "data" is not an array comes back unchanged, while text that does not parse
  // gives nullopt, so a caller can tell the two apart.
  EXPECT_EQ(with_ultra_model(R"({"data":{}})"), R"({"data":{}})");
  EXPECT_EQ(with_ultra_model("not json"), std::nullopt);
}

// A file that cannot be opened reads as an empty string, so callers check for content or existence
// themselves.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DebugLog, WritesOnlyWhileTheMarkerExistsWithOwnerOnlyMode) {
  test::TempDir home;
  // The log and its marker are looked up below HOME, so pointing it at the temporary folder keeps
  // the test away from the user's real files.
  test::ScopedEnv env("HOME", home.path().string());
  auto folder = home.path() / ".kavorent";
  std::filesystem::create_directories(folder);
  // The folder exists but the marker does not, so not even an empty log may appear.
  debug_log("request", "ignored");
  EXPECT_FALSE(std::filesystem::exists(folder / "giga-debug.log"));

  std::filesystem::create_directory(folder / "giga-debug");  // a folder counts too
  EXPECT_TRUE(debug_log_enabled());
  debug_log("chunk", "data: x");
  std::string text = read_all(folder / "giga-debug.log");
  // An entry is a header line opening with "=== " and the kind, then the text on its own line,
  // closed by a newline.
  EXPECT_TRUE(text.starts_with("=== chunk ")) << text;
  EXPECT_TRUE(text.ends_with("\ndata: x\n")) << text;
  struct stat info {};
  ASSERT_EQ(::stat((folder / "giga-debug.log").c_str(), &info), 0);
  // The mask removes the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The marker is checked again on each write, so removing it stops logging at once and leaves the
  // earlier entries as they were.
  std::filesystem::remove(folder / "giga-debug");
  debug_log("chunk", "later");
  EXPECT_EQ(read_all(folder / "giga-debug.log"), text);
}

TEST(DebugLog, NeverFollowsALinkAtTheLogsPlace) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path().string());
  auto folder = home.path() / ".kavorent";
  std::filesystem::create_directories(folder / "giga-debug");
  // The link's target does not exist, so an ordinary open with creation would follow the link and
  // make "elsewhere". Its absence afterwards shows the link was not followed.
  std::filesystem::create_symlink(home.path() / "elsewhere", folder / "giga-debug.log");
  debug_log("request", "secret prompt");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "elsewhere"));
}

TEST(PrettyJson, IndentsTwoSpaces) {
  // An empty object stays on one line as "{}", and no newline follows the last brace.
  auto value = boost::json::value{{"a", boost::json::array{1, "x"}}, {"b", boost::json::object{}}};
  EXPECT_EQ(pretty_json(value), "{\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"b\": {}\n}");
}

TEST(Ensure, ChecksScopeAndUpstreamAndKeepsOnePortPerUpstream) {
  // All calls below share this state, because the port belonging to an upstream is remembered
  // there.
  auto proxy = std::make_shared<GigaProxyState>();
  EXPECT_EQ(ensure(proxy, "", "gigachat_api_pers").error(),
            "Неизвестный тип доступа Giga: gigachat_api_pers");
  EXPECT_EQ(ensure(proxy, "http://giga.example", "GIGACHAT_API_PERS").error(),
            "Адрес Giga должен начинаться с https://");
  // The scheme check is case-sensitive, so even an upper-case HTTPS is refused.
  EXPECT_EQ(ensure(proxy, "HTTPS://giga.example", "GIGACHAT_API_PERS").error(),
            "Адрес Giga должен начинаться с https://");

  // Surrounding spaces and all trailing slashes are trimmed, which makes this the same upstream as
  // the one in the next call.
  auto first = ensure(proxy, "  https://giga.example/api/v1///  ", "GIGACHAT_API_PERS");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->starts_with("http://127.0.0.1:")) << *first;
  EXPECT_TRUE(first->ends_with("/GIGACHAT_API_PERS/v1")) << *first;
  // The scope appears only in the returned path and does not choose the listener, so another scope
  // shares the port.
  auto same = ensure(proxy, "https://giga.example/api/v1", "GIGACHAT_API_B2B");
  ASSERT_TRUE(same.has_value());
  // Cutting at "/GIGA" leaves just the scheme, address and port for comparison.
  EXPECT_EQ(same->substr(0, same->find("/GIGA")), first->substr(0, first->find("/GIGA")));
  auto other = ensure(proxy, "https://other.example/api/v1", "GIGACHAT_API_PERS");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->substr(0, other->find("/GIGA")), first->substr(0, first->find("/GIGA")));

  // The command's defaults: no upstream is the default base, no scope PERS.
  auto defaults = giga_proxy_url(std::nullopt, std::nullopt, proxy);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->ends_with("/GIGACHAT_API_PERS/v1"));
}

}  // namespace
}  // namespace zendrik::giga_proxy
