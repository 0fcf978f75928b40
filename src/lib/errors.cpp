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
  if (detail.empty()) detail = curl_easy_strerror(static_cast<CURLcode>(curl_code));
  return http_failure(http::Error{http::error_kind_of_curl(curl_code), std::move(detail)});
}

HttpFailure http_failure(const http::Error& error) {
  switch (error.kind) {
    case http::Error::Kind::Timeout: return {HttpFailure::Kind::Timeout, error.text};
    case http::Error::Kind::Connect: return {HttpFailure::Kind::Connect, error.text};
    case http::Error::Kind::Other: break;
  }
  return {HttpFailure::Kind::Other, error.text};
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
