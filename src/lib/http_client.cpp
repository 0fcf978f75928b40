#include "lib/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace zendrik {

void http_global_init() {
  static std::once_flag once;
  // A failure here resurfaces as a failed request: curl_easy_init then gives
  // no handle.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace zendrik
