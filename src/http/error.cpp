/*
 * Sorts libcurl results into the three error kinds and picks the tagged text a person sees for
 * each.
 */
#include "http/error.h"

#include "lib/errors.h"

#include <fmt/format.h>

#include <curl/curl.h>

namespace zendrik::http {

Error Error::took_longer_than(long long total_ms) {
  return timeout(fmt::format("the exchange took longer than {} ms", total_ms));
}

Error::Kind error_kind_of_curl(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    // libcurl uses this code for a connect that ran out of time as well, so a slow connect counts
    // as Timeout, not Connect.
    case CURLE_OPERATION_TIMEDOUT: return Error::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return Error::Kind::Connect;
    // CURLE_OK would land here too, so the kind means something only for a code already known to
    // be a failure.
    default: return Error::Kind::Other;
  }
}

std::string describe_http_error(const Error& error) {
  // With no default label, the compiler can warn when a new Kind is not handled here.
  switch (error.kind) {
    case Error::Kind::Timeout:
      return tagged_error("timeout", "Сервер не отвечает. Попробуйте ещё раз.");
    case Error::Kind::Connect:
      return tagged_error("network", "Нет соединения с сервером. Проверьте интернет.");
    case Error::Kind::Other: break;
  }
  return tagged_error("network", "Сетевая ошибка. Попробуйте ещё раз.");
}

}  // namespace zendrik::http
