// The GigaChat proxy between real clients (the openai SDK, curl, raw
// HTTP/1.1) and stand-ins/gigachat: translation both ways, tokens, retries,
// routing per upstream, compression, the debug log and the error answers.
#include "giga_proxy/giga_state.h"
#include "giga_proxy/proxy.h"
#include "giga_proxy/settings.h"
#include "giga_standin.h"
#include "platform/process.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace zendrik::giga_proxy {
namespace {
using namespace test_support;
namespace json = boost::json;

constexpr const char* kPers = "GIGACHAT_API_PERS";

std::string local(const std::string& upstream = "", const std::string& scope = kPers) {
  environment();
  // One proxy for the whole test process, as the application has.
  static const auto proxy = std::make_shared<GigaProxyState>();
  auto base = ensure(proxy, upstream, scope);
  // A failure is recorded here and an empty base returned, so the calling test carries on and
  // fails at its own request as well.
  EXPECT_TRUE(base.has_value()) << base.error();
  return base.value_or("");
}

std::string port_part(const std::string& local_base) {
  return local_base.substr(0, local_base.find('/', 7));
}

std::string bearer(const std::string& key) {
  return "Authorization: Bearer " + key;
}

// A request in OpenAI form with one tool, so that a translated answer can carry a tool call. The
// model name is pasted in without escaping and must not contain quotes or backslashes.
std::string chat_body(bool stream, const std::string& model = "GigaChat") {
  return R"({"model":")" + model + R"(","stream":)" + (stream ? "true" : "false") +
         R"(,"messages":[{"role":"user","content":"Погода?"}],)"
         R"("tools":[{"type":"function","function":{"name":"get_weather","parameters":)"
         R"({"type":"object","properties":{"city":{"type":"string"}}}}}]})";
}

// The headers are taken by value, so the key and content type are added to a copy and the caller's
// list stays as it was.
Answer chat(const std::string& base, const std::string& key, bool stream,
            std::vector<std::string> headers = {}, const std::string& model = "GigaChat") {
  headers.push_back(bearer(key));
  headers.push_back("Content-Type: application/json");
  return call(base, "POST", "/chat/completions", headers, chat_body(stream, model));
}

void script(const std::string& body) {
  environment().stand_in->control("POST", "/script", body);
}

// The time of arrival is recorded as a string of nanoseconds. Rounding down to milliseconds cannot
// make a gap fall short of a whole-millisecond minimum: arrivals at 1.9 and 101.9 ms become 1 and
// 101, still 100 apart. That is why the tests can compare with exact lower bounds.
std::int64_t at_ms(const json::object& request) {
  return std::stoll(std::string(request.at("at_ns").as_string())) / 1'000'000;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a child to its end and returns what it wrote to standard output. A failed start returns the
// error text instead, so it shows up in the caller's assertion message. The exit status is not
// looked at, so callers must judge the run by its output.
std::string run_output(platform::Command command) {
  command.set_stdout(platform::Stdio::pipe).set_stdin(platform::Stdio::null).new_process_group();
  auto child = platform::spawn(command);
  if (!child) return child.error();
  std::string out;
  char buffer[8192];
  // The pipe is emptied to its end before the wait. In the opposite order, a child with more
  // output than the pipe holds would block on writing while the parent waited for it to exit.
  for (ssize_t n; (n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer)) > 0;) {
    out.append(buffer, n);
  }
  child->wait();
  return out;
}

// Checks one result of the SDK script, which must hold the assembled message and the finish
// reason. An ASSERT in here leaves only this helper, so the calling test goes on to its other
// checks.
void expect_tool_call(const json::value& shape, const std::string& which) {
  const auto& message = shape.at("message").as_object();
  ASSERT_TRUE(message.contains("tool_calls")) << which << ": " << json::serialize(shape);
  const auto& call = message.at("tool_calls").as_array().at(0).as_object();
  EXPECT_TRUE(std::string(call.at("id").as_string()).starts_with("call_giga_")) << which;
  EXPECT_EQ(call.at("function").at("name").as_string(), "get_weather") << which;
  // The arguments travel as JSON inside a string. They are parsed before comparing, so spacing
  // does not matter.
  auto arguments = parse_json(call.at("function").at("arguments").as_string());
  ASSERT_TRUE(arguments.has_value()) << which;
  EXPECT_EQ(*arguments, json::parse(R"({"city":"Москва"})")) << which;
  EXPECT_EQ(shape.at("finish").as_string(), "tool_calls") << which;
}

TEST(GigaProxy, OpenAiClientGetsToolCallsStreamedAndWhole) {
  auto client = test::source_dir() / "tests/relay_proxy/openai-client/node_modules/openai";
  ASSERT_TRUE(std::filesystem::exists(client)) << "run scripts/setup (npm ci in openai-client)";
  platform::Command command("node");
  // The script receives the proxy's base address and the key, and prints one JSON object with the
  // results "stream" and "whole".
  command.arg((test::source_dir() / "tests/giga_proxy/openai_chat.mjs").string())
      .arg(local())
      .arg("kOpen");
  std::string out = run_output(command);
  auto result = parse_json(out);
  // The raw output is the message here, because a crash of the script or a failed start shows up
  // as text that does not parse.
  ASSERT_TRUE(result.has_value()) << out;
  expect_tool_call(result->at("stream"), "stream");
  expect_tool_call(result->at("whole"), "whole");
  // The streamed text, written by GigaChat in pieces cut inside tokens, tags
  // and a two-byte character, arrives clean and whole ("</think>" is kept:
  // it only restarts the echo filter).
  EXPECT_EQ(result->at("stream").at("message").at("content").as_string(),
            "Размышляю</think>Привет, сейчас посмотрю погоду.");

  // What GigaChat received: its own form, reduced schemas, no browser or
  // correlation headers, and an access token in place of the key.
  auto seen = environment().stand_in->requests_of("kOpen");
  // One request for the streamed call and one for the whole one.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    auto body = parse_json(request.at("body").as_string());
    ASSERT_TRUE(body.has_value());
    const auto& object = body->as_object();
    for (const char* present : {"functions", "function_call", "function_ranker"}) {
      EXPECT_TRUE(object.contains(present)) << present;
    }
    for (const char* absent : {"tools", "tool_choice", "stream_options", "parallel_tool_calls"}) {
      EXPECT_FALSE(object.contains(absent)) << absent;
    }
    const auto& parameters = object.at("functions").at(0).at("parameters").as_object();
    EXPECT_FALSE(parameters.contains("$schema"));
    EXPECT_FALSE(parameters.contains("additionalProperties"));
    EXPECT_FALSE(parameters.at("properties").at("city").as_object().contains("minLength"));
    for (const auto& header : request.at("headers").as_array()) {
      std::string name(header.as_array()[0].as_string());
      // HTTP header names have no fixed case, so each is lowered before it is compared.
      for (char& c : name) c = static_cast<char>(std::tolower(c));
      EXPECT_NE(name, "origin");
      EXPECT_NE(name, "referer");
      EXPECT_FALSE(name.starts_with("x-zendrik-")) << name;
    }
    EXPECT_EQ(recorded_header(request, "authorization"), "Bearer tok-kOpen-1");
  }
}

TEST(GigaProxy, ModelListGainsUltraOnlyForThePersonalScopeOnTheDefaultBase) {
  auto models = [](const std::string& base) {
    Answer answer = call(base, "GET", "/models", {bearer("kList"), "X-Zendrik-Budgeted: 1"});
    EXPECT_EQ(answer.status(), 200) << answer.head;
    return answer;
  };
  Answer personal = models(local());
  EXPECT_TRUE(personal.head.starts_with("HTTP/1.1 200 OK\r\n")) << personal.head;
  // The added entry makes the body longer than what GigaChat sent, so the length must be that of
  // the rewritten body. An upstream length passed through would cut the list short for the client.
  EXPECT_NE(personal.head.find("Content-Length: " + std::to_string(personal.body.size())),
            std::string::npos)
      << personal.head;
  EXPECT_NE(personal.head.find("Access-Control-Allow-Origin: *"), std::string::npos);
  EXPECT_EQ(personal.head.find("foreign.example"), std::string::npos);
  EXPECT_NE(personal.body.find(R"({"id":"GigaChat-3-Ultra","object":"model")"), std::string::npos)
      << personal.body;
  // Each of these bases misses one of the two conditions: the first has another scope on the
  // default base, the second the personal scope on another base.
  for (const std::string& base :
       {local("", "GIGACHAT_API_CORP"), local(environment().other_base())}) {
    Answer unchanged = models(base);
    // Finding an ordinary model first proves that a real list arrived, so the missing Ultra entry
    // is not just the result of an empty body.
    EXPECT_NE(unchanged.body.find("GigaChat-Pro"), std::string::npos) << unchanged.body;
    EXPECT_EQ(unchanged.body.find("Ultra"), std::string::npos) << base;
  }
}

TEST(GigaProxy, RequestsReuseTheirConnectionsToGigaChat) {
  // The ten calls alternate between two keys. Connections must be shared across keys, since each
  // key needs its own token but the counts below still allow one connection per host.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(call(local(), "GET", "/models", {bearer("kReuse" + std::to_string(i % 2))}).status(),
              200);
  }
  auto connections = environment().stand_in->control("GET", "/connections");
  EXPECT_EQ(connections.at("api").to_number<int>(), 1) << json::serialize(connections);
  EXPECT_EQ(connections.at("oauth").to_number<int>(), 1) << json::serialize(connections);
}

TEST(GigaProxy, UltraGoesToTheSecondHostOnlyFromTheDefaultBase) {
  EXPECT_EQ(chat(local(), "kUltra", false, {}, "GigaChat-3-Ultra").status(), 200);
  EXPECT_EQ(chat(local(), "kUltra", false, {}, "GigaChat-Max").status(), 200);
  EXPECT_EQ(
      chat(local(environment().other_base()), "kUltra", false, {}, "GigaChat-3-Ultra-x").status(),
      200);
  // The calls ran one after another, so the records are in the order of the calls above.
  auto seen = environment().stand_in->requests_of("kUltra");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].at("host").as_string(), "second");
  // The second host serves its routes under "/v1" without the "/api" prefix of the default base,
  // so switching hosts changes the path as well.
  EXPECT_EQ(seen[0].at("url").as_string(), "/v1/chat/completions");
  EXPECT_EQ(seen[1].at("host").as_string(), "api");
  EXPECT_EQ(seen[2].at("host").as_string(), "other");
}

// The user's address setting (its own name, or its VITE_ twin while that
// is unset) replaces GigaChat's built-in base also for a provider card that
// shows the built-in address, as cards do until the user types another; an
// address the card names itself is kept.
TEST(GigaProxy, TheAddressSettingReachesItsHostWhateverTheCardShowsByDefault) {
  const std::string setting(kApiBaseSetting);
  const std::string chosen = environment().other_base();
  const std::string built_in(kBuiltInApiBase);
  const std::string api = StandIn::origin(environment().stand_in->api) + "/api/v1";
  // The rows cover a plain setting, stray spaces and slashes on both sides, an empty card, the
  // twin name alone, and a card with its own address, where the setting must lose.
  const struct {
    std::optional<std::string> own, twin;
    std::string card;
    std::string host;
  } cases[] = {
      {chosen, std::nullopt, built_in, "other"},
      {chosen + "/ ", std::nullopt, " " + built_in + "//", "other"},
      {chosen, std::nullopt, "", "other"},
      {std::nullopt, chosen, built_in, "other"},
      {chosen, std::nullopt, api, "api"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh key for each row keeps its record apart, so exactly one request is expected each
    // time.
    const std::string key = "kSetting" + std::to_string(n++);
    SCOPED_TRACE(key);
    // Both variables are set for every row, with nullopt for the one that must be absent, and
    // before local() asks the proxy for an address.
    zendrik::test::ScopedEnv own(setting, c.own);
    zendrik::test::ScopedEnv twin("VITE_" + setting, c.twin);
    EXPECT_EQ(chat(local(c.card), key, false).status(), 200);
    auto seen = environment().stand_in->requests_of(key);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].at("host").as_string(), c.host);
    // The path is the same in all rows, so the setting's trailing "/ " must not leave a doubled
    // slash in it.
    EXPECT_EQ(seen[0].at("url").as_string(), "/api/v1/chat/completions");
  }
}

TEST(GigaProxy, A401IsRetriedOnceWithAFreshToken) {
  // One refusal makes the proxy drop the token it used and fetch another before sending again,
  // which is why the second request carries number 2.
  script(R"({"key":"kOnce","mode":"status","status":401,"times":1})");
  Answer once = chat(local(), "kOnce", false);
  EXPECT_EQ(once.status(), 200) << once.head << once.body;
  auto seen = environment().stand_in->requests_of("kOnce");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(recorded_header(seen[0], "authorization"), "Bearer tok-kOnce-1");
  EXPECT_EQ(recorded_header(seen[1], "authorization"), "Bearer tok-kOnce-2");

  // With two refusals the renewed token fails as well. The second 401 then goes to the client with
  // GigaChat's own body, and no third request is made.
  script(R"({"key":"kTwice","mode":"status","status":401,"times":2})");
  Answer twice = chat(local(), "kTwice", false);
  EXPECT_TRUE(twice.head.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << twice.head;
  EXPECT_NE(twice.body.find("scripted 401"), std::string::npos) << twice.body;
  EXPECT_EQ(environment().stand_in->requests_of("kTwice").size(), 2u);
}

TEST(GigaProxy, Three429sAreRetriedTwoFourAndEightUnitsApartAndAFourthIsOurs) {
  script(R"({"key":"k429","mode":"status","status":429,"times":3})");
  EXPECT_EQ(chat(local(), "k429", false).status(), 200);
  auto seen = environment().stand_in->requests_of("k429");
  // Three refused attempts and the one that succeeds.
  ASSERT_EQ(seen.size(), 4u);
  // The factor 50 is the retry unit in milliseconds, so the gaps must reach 100, 200 and 400 ms.
  // Only lower bounds are checked, as a busy machine can stretch a wait but not shorten it.
  EXPECT_GE(at_ms(seen[1]) - at_ms(seen[0]), 2 * 50);
  EXPECT_GE(at_ms(seen[2]) - at_ms(seen[1]), 4 * 50);
  EXPECT_GE(at_ms(seen[3]) - at_ms(seen[2]), 8 * 50);

  // The fourth refusal finds the schedule used up. The client then gets the proxy's own message in
  // place of GigaChat's body, unlike the repeated 401 above.
  script(R"({"key":"k429x4","mode":"status","status":429,"times":4})");
  Answer refused = chat(local(), "k429x4", false);
  EXPECT_TRUE(refused.head.starts_with("HTTP/1.1 429 Too Many Requests\r\n")) << refused.head;
  EXPECT_EQ(refused.body,
            R"({"error":{"message":"GigaChat: слишком много запросов подряд — лимит вашего )"
            R"(тарифа. Подождите минуту и повторите."}})");
  EXPECT_EQ(environment().stand_in->requests_of("k429x4").size(), 4u);
}

TEST(GigaProxy, RetryAfterSecondsAreCappedAndOtherFormsFollowTheSchedule) {
  script(R"({"key":"kLong","mode":"status","status":429,"times":1,"retry_after":"120"})");
  EXPECT_EQ(chat(local(), "kLong", false).status(), 200);
  auto waited = environment().stand_in->requests_of("kLong");
  ASSERT_EQ(waited.size(), 2u);
  EXPECT_GE(at_ms(waited[1]) - at_ms(waited[0]), 20 * 50);  // capped at 20 units, not 120

  // Neither value is a plain count of seconds, so both fall back to the first step of 2 units. The
  // date must not be read as a time to wait for.
  for (const char* value : {"1.5", "Wed, 21 Oct 2026 07:28:00 GMT"}) {
    // Each value needs its own key for its records: "1.5" goes to kFraction, the date to kDate.
    std::string key = value[0] == '1' ? "kFraction" : "kDate";
    script(R"({"key":")" + key + R"(","mode":"status","status":429,"times":1,"retry_after":")" +
           value + R"("})");
    EXPECT_EQ(chat(local(), key, false).status(), 200);
    auto seen = environment().stand_in->requests_of(key);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_GE(at_ms(seen[1]) - at_ms(seen[0]), 2 * 50) << value;
  }
}

TEST(GigaProxy, ABudgetedCallerGetsTheFirst429AtOnce) {
  // Five refusals are more than the three retries could outlast, so the single recorded request
  // shows that the caller's header turned retrying off.
  script(R"({"key":"kBudget","mode":"status","status":429,"times":5})");
  Answer answer = chat(local(), "kBudget", false, {"X-Zendrik-Budgeted: 1"});
  EXPECT_EQ(answer.status(), 429);
  EXPECT_EQ(environment().stand_in->requests_of("kBudget").size(), 1u);
}

TEST(GigaProxy, RetriesWaitWholeSecondsByDefault) {
  // local() also calls environment(). Calling it here first makes sure any first-time set-up runs
  // before the variable is removed and cannot put it back afterwards.
  environment();
  ::unsetenv("ZENDRIK_GIGACHAT_RETRY_UNIT_MS");  // the default unit: one second
  script(R"({"key":"kSeconds","mode":"status","status":429,"times":3})");
  // This call alone takes at least 2 + 4 + 8 = 14 seconds, so the client's own time limit must be
  // longer than that.
  EXPECT_EQ(chat(local(), "kSeconds", false).status(), 200);
  auto seen = environment().stand_in->requests_of("kSeconds");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_GE(at_ms(seen[1]) - at_ms(seen[0]), 2000);
  EXPECT_GE(at_ms(seen[2]) - at_ms(seen[1]), 4000);
  EXPECT_GE(at_ms(seen[3]) - at_ms(seen[2]), 8000);
}

TEST(GigaProxy, EachUpstreamHasItsOwnListenerAndKeepsItsRequests) {
  std::string a = local();
  std::string b = local(environment().other_base());
  ASSERT_NE(port_part(a), port_part(b));
  // Another scope on the same upstream shares its listener, and only the path differs.
  EXPECT_EQ(port_part(local("", "GIGACHAT_API_B2B")), port_part(a));

  // The flag is atomic because one thread clears it while the main thread polls it. The two
  // answers need no lock: each is written by one thread and read only after that thread is joined.
  std::atomic<bool> streaming{true};
  Answer from_a, from_b;
  std::thread stream_a([&] {
    from_a = chat(a, "kA", true);
    streaming = false;
  });
  std::thread stream_b([&] { from_b = chat(b, "kB", true); });
  // Another caller keeps asking for B's upstream while A's stream runs.
  for (int i = 0; i < 200 && streaming; ++i) {
    // Asking again must return the listener already running, since a restarted one would cut off
    // the stream in progress. The loop stops when A's stream ends or after 200 rounds.
    EXPECT_EQ(port_part(local(environment().other_base())), port_part(b));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stream_a.join();
  stream_b.join();
  EXPECT_NE(from_a.body.find("call_giga_"), std::string::npos) << from_a.body;
  EXPECT_NE(from_b.body.find("call_giga_"), std::string::npos) << from_b.body;

  // Keys isolate this test's requests: each reached only its own host.
  for (const auto& request : environment().stand_in->requests_of("kA")) {
    EXPECT_EQ(request.at("host").as_string(), "api");
  }
  for (const auto& request : environment().stand_in->requests_of("kB")) {
    EXPECT_EQ(request.at("host").as_string(), "other");
  }
  // One request each: neither stream was broken off and sent again.
  EXPECT_EQ(environment().stand_in->requests_of("kA").size(), 1u);
  EXPECT_EQ(environment().stand_in->requests_of("kB").size(), 1u);
}

TEST(GigaProxy, PreflightPathAndKeyAnswers) {
  std::string base = local();
  // A browser sends its preflight without the key, so it must be answered before the key is
  // checked, whatever the route. The header names it asks for are echoed back as allowed.
  Answer preflight = call(base, "OPTIONS", "/anything",
                          {"Origin: app://localhost", "Access-Control-Request-Headers: x-a, x-b"});
  EXPECT_TRUE(preflight.head.starts_with("HTTP/1.1 204 No Content\r\n")) << preflight.head;
  EXPECT_NE(preflight.head.find("Access-Control-Allow-Headers: x-a, x-b\r\n"), std::string::npos);
  EXPECT_EQ(preflight.body, "");

  // The port part alone allows paths with a wrong version, a wrong case or no version at all. A
  // usable key goes with them, so the 404 can come only from the path.
  std::string port = port_part(base);
  const std::string no_path = R"({"error":{"message":"Нет такого пути у прокси Giga"}})";
  for (const char* path :
       {"/GIGACHAT_API_PERS/v2", "/gigachat_api_pers/v1", "/GIGACHAT_API_PERS"}) {
    Answer answer = call(port + path, "GET", "/models", {bearer("kPath")});
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 404 Not Found\r\n")) << path;
    EXPECT_EQ(answer.body, no_path) << path;
  }
  // An empty route leaves the target ending in "/v1" with no slash after it, which the path rules
  // refuse.
  Answer ends_at_v1 = call(base, "GET", "", {bearer("kPath")});
  EXPECT_EQ(ends_at_v1.status(), 404);

  const std::string no_key =
      R"({"error":{"message":"Сохраните ключ авторизации Giga в настройках"}})";
  // The word "Bearer" must match in exact case, and a key made only of spaces counts as none.
  for (const std::vector<std::string>& headers :
       {std::vector<std::string>{"Authorization: bearer kPath"},
        std::vector<std::string>{"Authorization: Bearer   "}, std::vector<std::string>{}}) {
    Answer answer = call(base, "GET", "/models", headers);
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << answer.head;
    EXPECT_EQ(answer.body, no_key);
  }
  // All of these were answered by the proxy itself, so nothing reached GigaChat under this key.
  EXPECT_TRUE(environment().stand_in->requests_of("kPath").empty());
}

TEST(GigaProxy, BrowserEncodingsStillGetATranslatedStream) {
  script(R"({"key":"kZip","mode":"gzip"})");
  // curl as the client, asking for compression the way browsers do.
  platform::Command curl("curl");
  // With -D- curl writes the headers to standard output ahead of the body, and -N passes the
  // stream on without buffering. --data-binary sends the JSON untouched and makes the request a
  // POST, and --max-time keeps a stuck stream from hanging the test.
  curl.args({"-sN", "-D-", "--max-time", "20", "-H", "Authorization: Bearer kZip", "-H",
             "Accept-Encoding: gzip, br", "-H", "Content-Type: application/json", "--data-binary",
             chat_body(true), local() + "/chat/completions"});
  std::string out = run_output(curl);
  // The first blank line parts head from body, and the 4 skips its two line ends.
  Answer answer{out.substr(0, out.find("\r\n\r\n")), out.substr(out.find("\r\n\r\n") + 4)};
  EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 200 OK\r\n")) << answer.head;
  // Leaving out the first letter matches both "Content" and "content". A length cannot be
  // announced either, because the translated stream's size is not known when the head is sent.
  EXPECT_EQ(answer.head.find("ontent-Encoding"), std::string::npos) << answer.head;
  EXPECT_EQ(answer.head.find("ontent-Length"), std::string::npos) << answer.head;
  EXPECT_NE(answer.body.find(R"("tool_calls":[{"index":0,"id":"call_giga_)"), std::string::npos)
      << answer.body;
  // The end marker must be the last thing in the body, with nothing after it.
  EXPECT_TRUE(answer.body.ends_with("data: [DONE]")) << answer.body;

  // The personal model list is rewritten as well, so it too has to be fetched uncompressed
  // although the client offers gzip.
  Answer models = call(local(), "GET", "/models", {bearer("kZip"), "Accept-Encoding: gzip, br"});
  EXPECT_NE(models.body.find("GigaChat-3-Ultra"), std::string::npos) << models.body;
  ASSERT_EQ(environment().stand_in->requests_of("kZip").size(), 2u);
  for (const auto& request : environment().stand_in->requests_of("kZip")) {
    EXPECT_EQ(recorded_header(request, "accept-encoding"), "identity");
  }
}

TEST(GigaProxy, DebugLogFollowsItsMarker) {
  auto folder = environment().dir.path() / ".kavorent";
  std::filesystem::create_directories(folder);
  // Creates the marker as an empty file, since its presence alone switches the log on.
  std::ofstream(folder / "giga-debug").close();
  EXPECT_EQ(chat(local(), "kLog", true).status(), 200);
  auto log = folder / "giga-debug.log";
  std::string text = read_file(log);
  EXPECT_NE(text.find("=== request "), std::string::npos);
  // The space after the colon comes from the indented form of the logged JSON, and the name
  // "functions" shows that the request is logged after its translation for GigaChat.
  EXPECT_NE(text.find("\"functions\": ["), std::string::npos) << text;
  EXPECT_NE(text.find("=== chunk "), std::string::npos);
  EXPECT_NE(text.find("<tool_"), std::string::npos);  // chunks as GigaChat sent them
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::filesystem::remove(folder / "giga-debug");
  // The same request without the marker must leave the log exactly as it was read above.
  EXPECT_EQ(chat(local(), "kLog", true).status(), 200);
  EXPECT_EQ(read_file(log), text);
}

TEST(GigaProxy, NoConnectionAndARefusedKeyAreAnsweredWithTheirTexts) {
  // The zeroed address asks for port 0, so the system picks a free one and getsockname() reads it
  // back. The socket never listens and is closed at once, so connecting to that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // a port nobody listens on
  // The port is stored in network byte order and must be converted before printing. The address
  // needs https, or ensure() would refuse it before any connection was tried.
  std::string closed = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api/v1";
  Answer unreachable = chat(local(closed), "kClosed", false);
  EXPECT_TRUE(unreachable.head.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << unreachable.head;
  // Only the beginning is compared, because the text after the colon describes the connection
  // error and can vary.
  EXPECT_TRUE(unreachable.body.starts_with(R"({"error":{"message":"Нет связи с Giga: )"))
      << unreachable.body;

  environment().stand_in->control("POST", "/oauth-mode", R"({"key":"kBad","mode":"refuse"})");
  Answer refused = chat(local(), "kBad", false);
  EXPECT_TRUE(refused.head.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << refused.head;
  // The delimiter j is needed because the message itself contains a closing bracket followed by a
  // quote, which would end an ordinary raw string early.
  EXPECT_EQ(refused.body,
            R"j({"error":{"message":"Giga не принял ключ авторизации (401: Authorization key )j"
            R"j(is invalid)"}})j");
  // The error text must not carry the user's key back to the client.
  EXPECT_EQ(refused.body.find("kBad"), std::string::npos);
}

TEST(GigaProxy, TokenAnswersDecideReuseAndFailures) {
  struct Case {
    const char* key;
    const char* mode;
    // Also the number expected at the end of the second call's token: 1 means the first token was
    // reused, 2 that a new one was fetched.
    int tokens_for_two_calls;  // 0: the call fails with `text`
    const char* text;
  };
  // A token about to expire is not used again, while a missing or fractional expiry still allows
  // reuse. A token that is not a string fails the call, and a refusal whose message is unusable is
  // reported by its status alone.
  for (Case c : {Case{"kShort", "short_expiry", 2, ""}, Case{"kNoExpiry", "no_expiry", 1, ""},
                 Case{"kFloat", "float_expiry", 1, ""},
                 Case{"kNumber", "non_string_token", 0, "Giga не вернул токен"},
                 Case{"kOdd", "refuse_odd_message", 0, "Giga не принял ключ авторизации (401)"}}) {
    environment().stand_in->control(
        "POST", "/oauth-mode",
        std::string(R"({"key":")") + c.key + R"(","mode":")" + c.mode + "\"}");
    Answer first = chat(local(), c.key, false);
    Answer second = chat(local(), c.key, false);
    // For the client both token failures are a 401 with the proxy's own text, which is compared in
    // full.
    if (c.tokens_for_two_calls == 0) {
      EXPECT_EQ(first.status(), 401) << c.mode;
      EXPECT_EQ(first.body, std::string(R"({"error":{"message":")") + c.text + "\"}}") << c.mode;
      continue;
    }
    EXPECT_EQ(second.status(), 200) << c.mode;
    auto seen = environment().stand_in->requests_of(c.key);
    ASSERT_EQ(seen.size(), 2u) << c.mode;
    // For the first row this expects "Bearer tok-kShort-2".
    EXPECT_EQ(recorded_header(seen[1], "authorization"),
              "Bearer tok-" + std::string(c.key) + "-" + std::to_string(c.tokens_for_two_calls))
        << c.mode;
  }
}

TEST(GigaProxy, AStreamCutByGigaChatEndsTheClientsStream) {
  script(R"({"key":"kCut","mode":"reset"})");
  Answer answer = chat(local(), "kCut", true);
  // The status line has gone out before the stream breaks, so it stays 200. The missing end marker
  // is what tells the client that the answer is incomplete, so the proxy must not add one.
  EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 200 OK\r\n")) << answer.head;
  EXPECT_NE(answer.body.find("data: "), std::string::npos);
  EXPECT_EQ(answer.body.find("[DONE]"), std::string::npos);
}

}  // namespace
}  // namespace zendrik::giga_proxy
