// Process-wide set-up of the HTTP client library.
#pragma once

namespace zendrik {

// Initialises libcurl (curl_global_init) exactly once. Start-up calls it
// before any thread that uses HTTP exists; later calls do nothing, so helpers
// that make requests may call it too.
void http_global_init();

}  // namespace zendrik
