#include "lib/errors.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <boost/json/value.hpp>

#include <utility>

namespace zendrik {

std::string tagged_error(std::string_view kind, std::string_view message) {
  return fmt::format("{}:{}", kind, message);
}

std::string describe_http_error(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailure::Kind::Timeout:
      return tagged_error("timeout", "Сервер не отвечает. Попробуйте ещё раз.");
    case HttpFailure::Kind::Connect:
      return tagged_error("network", "Нет соединения с сервером. Проверьте интернет.");
    case HttpFailure::Kind::Other: break;
  }
  return tagged_error("network", "Сетевая ошибка. Попробуйте ещё раз.");
}

HttpFailure http_failure_from_curl(int curl_code, std::string detail) {
  HttpFailure::Kind kind = HttpFailure::Kind::Other;
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OPERATION_TIMEDOUT: kind = HttpFailure::Kind::Timeout; break;
    // No connection came about: the name did not resolve, nobody accepted,
    // or the TLS handshake (including the peer's certificate check) failed.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: kind = HttpFailure::Kind::Connect; break;
    default: break;
  }
  if (detail.empty()) detail = curl_easy_strerror(static_cast<CURLcode>(curl_code));
  return HttpFailure{kind, std::move(detail)};
}

std::string api_error_message(std::string_view fallback, std::uint16_t status,
                              const boost::json::value& body) {
  std::string_view message = fallback;
  if (const boost::json::object* object = body.if_object()) {
    for (std::string_view key : {"message", "msg", "error_description", "error"}) {
      const boost::json::value* found = object->if_contains(key);
      if (found == nullptr) continue;
      if (const boost::json::string* text = found->if_string()) message = *text;
      break;
    }
  }
  return fmt::format("{} (HTTP {})", message, status);
}

}  // namespace zendrik
