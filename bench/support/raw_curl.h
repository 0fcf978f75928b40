// libcurl as a program without our HTTP client would use it: the references
// of benchmarks that measure one of our exchanges against a plain one.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace zendrik::bench {

// A fresh handle for `url`: no signals, no proxy, the body appended to `body`.
inline CURL* raw_handle(const std::string& url, std::string& body) {
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(
      handle, CURLOPT_WRITEFUNCTION,
      +[](char* data, std::size_t size, std::size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
      });
  return handle;
}

// Runs the exchange and frees the handle: whether it ended with a 200.
inline bool perform_for_200(CURL* handle) {
  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  return code == CURLE_OK && status == 200;
}

}  // namespace zendrik::bench
