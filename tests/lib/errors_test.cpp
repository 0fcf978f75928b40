#include "lib/errors.h"
#include "lib/http_status.h"
#include "lib/json.h"
#include "lib/json_strings.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <boost/json/value.hpp>

namespace zendrik {
namespace {

constexpr const char* kTimeoutText = "timeout:Сервер не отвечает. Попробуйте ещё раз.";
constexpr const char* kConnectText = "network:Нет соединения с сервером. Проверьте интернет.";
constexpr const char* kOtherText = "network:Сетевая ошибка. Попробуйте ещё раз.";

boost::json::value json(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(nullptr);
}

TEST(TaggedError, KeepsColonsOfTheMessage) {
  EXPECT_EQ(tagged_error("config", "bad: value: x"), "config:bad: value: x");
  EXPECT_EQ(tagged_error("system", ""), "system:");
}

TEST(DescribeHttpError, ThreeTextsWithoutTheDetail) {
  EXPECT_EQ(describe_http_error({HttpFailure::Kind::Timeout, "Operation timed out"}), kTimeoutText);
  EXPECT_EQ(describe_http_error({HttpFailure::Kind::Connect, "refused"}), kConnectText);
  EXPECT_EQ(describe_http_error({HttpFailure::Kind::Other, "bad json"}), kOtherText);
}

TEST(DescribeHttpError, ClassifiesCurlResults) {
  struct Row {
    CURLcode code;
    HttpFailure::Kind kind;
  } rows[] = {
      {CURLE_OPERATION_TIMEDOUT, HttpFailure::Kind::Timeout},
      {CURLE_COULDNT_RESOLVE_HOST, HttpFailure::Kind::Connect},
      {CURLE_COULDNT_RESOLVE_PROXY, HttpFailure::Kind::Connect},
      {CURLE_COULDNT_CONNECT, HttpFailure::Kind::Connect},
      {CURLE_SSL_CONNECT_ERROR, HttpFailure::Kind::Connect},
      {CURLE_PEER_FAILED_VERIFICATION, HttpFailure::Kind::Connect},
      {CURLE_RECV_ERROR, HttpFailure::Kind::Other},
      {CURLE_PARTIAL_FILE, HttpFailure::Kind::Other},
      {CURLE_TOO_MANY_REDIRECTS, HttpFailure::Kind::Other},
      {CURLE_URL_MALFORMAT, HttpFailure::Kind::Other},
      {CURLE_UNSUPPORTED_PROTOCOL, HttpFailure::Kind::Other},
      {CURLE_GOT_NOTHING, HttpFailure::Kind::Other},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(curl_easy_strerror(row.code));
    HttpFailure failure = http_failure_from_curl(row.code);
    EXPECT_EQ(failure.kind, row.kind);
    EXPECT_FALSE(failure.detail.empty());
  }
  EXPECT_EQ(http_failure_from_curl(CURLE_COULDNT_CONNECT, "own text").detail, "own text");
}

TEST(ApiErrorMessage, FirstPresentKeyDecides) {
  struct Row {
    const char* body;
    const char* expected;
  } rows[] = {
      {R"({"message":null,"error":"e"})", "Fallback (HTTP 401)"},
      {R"({"message":"m: n","msg":"x"})", "m: n (HTTP 401)"},
      {R"({"msg":"short"})", "short (HTTP 401)"},
      {R"({"error":"e","error_description":"described"})", "described (HTTP 401)"},
      {R"({"error":"e"})", "e (HTTP 401)"},
      {R"({"message":5,"msg":"x"})", "Fallback (HTTP 401)"},
      {R"({"error":{"message":"deep"}})", "Fallback (HTTP 401)"},
      {R"({"other":"x"})", "Fallback (HTTP 401)"},
      {R"(["message"])", "Fallback (HTTP 401)"},
      {R"("message")", "Fallback (HTTP 401)"},
      {R"({"message":""})", " (HTTP 401)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    EXPECT_EQ(api_error_message("Fallback", 401, json(row.body)), row.expected);
  }
  EXPECT_EQ(api_error_message("F", 65535, nullptr), "F (HTTP 65535)");
}

TEST(StatusDisplay, ReasonPhraseOrNumber) {
  struct Row {
    unsigned status;
    const char* text;
  } rows[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {203, "203 Non-Authoritative Information"},
      {429, "429 Too Many Requests"},
      {511, "511 Network Authentication Required"},
      {599, "599"},
      {299, "299"},
      {0, "0"},
      {1000, "1000"},
  };
  for (const Row& row : rows) EXPECT_EQ(status_display(row.status), row.text);
  EXPECT_EQ(reason_phrase(302), "Found");
  EXPECT_EQ(reason_phrase(306), "");
}

TEST(FirstString, FirstNonBlankUntrimmed) {
  using S = std::optional<std::string>;
  EXPECT_EQ(first_string({S(" "), S("ab")}), "ab");
  EXPECT_EQ(first_string({std::nullopt, S("\u3000\u00a0"), S(" x "), S("y")}), " x ");
  // U+200B ZERO WIDTH SPACE is not White_Space, so it counts as text.
  EXPECT_EQ(first_string({S("\t\n"), S("\u200b")}), "\u200b");
  EXPECT_EQ(first_string({S(""), S("\r\n\u2028"), std::nullopt}), std::nullopt);
  EXPECT_EQ(first_string({}), std::nullopt);
  std::vector<S> list = {std::nullopt, S("v")};
  EXPECT_EQ(first_string(list), "v");
}

TEST(NestedString, FollowsObjectsOnly) {
  boost::json::value v = json(R"({"a":{"b":"x","n":5,"z":null,"arr":["y"]},"s":"top"})");
  struct Row {
    std::initializer_list<std::string_view> keys;
    std::optional<std::string> expected;
  } rows[] = {
      {{"a", "b"}, "x"},
      {{"s"}, "top"},
      {{"a"}, std::nullopt},
      {{"a", "b", "c"}, std::nullopt},
      {{"a", "missing"}, std::nullopt},
      {{"a", "n"}, std::nullopt},
      {{"a", "z"}, std::nullopt},
      {{"a", "arr", "0"}, std::nullopt},
      {{"missing", "b"}, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(nested_string(v, row.keys), row.expected);
  EXPECT_EQ(nested_string(json(R"("plain")"), {}), "plain");
}

}  // namespace
}  // namespace zendrik
