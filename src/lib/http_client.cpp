#include "lib/http_client.h"

#include "http/client.h"

namespace zendrik {

// One place initialises libcurl: the shared HTTP client.
void http_global_init() {
  http::global_init();
}

}  // namespace zendrik
