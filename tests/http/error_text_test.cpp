// The texts people see for failed exchanges and HTTP statuses.
#include "http/error.h"
#include "http/status.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace zendrik::http {
namespace {

// The part before the colon is a category and the rest is the sentence for people. Connection
// failures and other failures share the category "network" and differ only in the sentence.
constexpr const char* kTimeoutText = "timeout:Сервер не отвечает. Попробуйте ещё раз.";
constexpr const char* kConnectText = "network:Нет соединения с сервером. Проверьте интернет.";
constexpr const char* kOtherText = "network:Сетевая ошибка. Попробуйте ещё раз.";

TEST(DescribeHttpError, ThreeTextsWithoutTheDetail) {
  // Comparing the whole string also proves that the detail, here "Operation timed out", is left
  // out of the result.
  EXPECT_EQ(describe_http_error(Error::timeout("Operation timed out")), kTimeoutText);
  EXPECT_EQ(describe_http_error(Error::connect("refused")), kConnectText);
  EXPECT_EQ(describe_http_error(Error::other("bad json")), kOtherText);
}

// Name resolution, TCP connect and TLS failures, including a rejected certificate, all map to
// Connect. Breaks while receiving, such as CURLE_PARTIAL_FILE, map to Other, as do a malformed URL
// and an unsupported protocol.
TEST(DescribeHttpError, ClassifiesCurlResults) {
  struct Row {
    CURLcode code;
    Error::Kind kind;
  } rows[] = {
      {CURLE_OPERATION_TIMEDOUT, Error::Kind::Timeout},
      {CURLE_COULDNT_RESOLVE_HOST, Error::Kind::Connect},
      {CURLE_COULDNT_RESOLVE_PROXY, Error::Kind::Connect},
      {CURLE_COULDNT_CONNECT, Error::Kind::Connect},
      {CURLE_SSL_CONNECT_ERROR, Error::Kind::Connect},
      {CURLE_PEER_FAILED_VERIFICATION, Error::Kind::Connect},
      {CURLE_RECV_ERROR, Error::Kind::Other},
      {CURLE_PARTIAL_FILE, Error::Kind::Other},
      {CURLE_TOO_MANY_REDIRECTS, Error::Kind::Other},
      {CURLE_URL_MALFORMAT, Error::Kind::Other},
      {CURLE_UNSUPPORTED_PROTOCOL, Error::Kind::Other},
      {CURLE_GOT_NOTHING, Error::Kind::Other},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(curl_easy_strerror(row.code));
    EXPECT_EQ(error_kind_of_curl(row.code), row.kind);
  }
}

// A status with no known phrase is shown as the bare number. That covers unassigned codes inside
// the usual range, such as 299 and 599, and values outside it, such as 0 and 1000.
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

}  // namespace
}  // namespace zendrik::http
