#include "email_stand_in.h"

#include "lib/json.h"

#include <curl/curl.h>

#include <stdexcept>

namespace zendrik::test {
namespace {

std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

boost::json::value stand_in_exchange(const std::string& url, const std::string* post_body) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (post_body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK)
    throw std::runtime_error(std::string("stand-in: ") + curl_easy_strerror(code));
  auto parsed = parse_json(body);
  if (!parsed) throw std::runtime_error("stand-in answered no JSON: " + body);
  return *parsed;
}

std::string escaped(std::string_view text) {
  char* out = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  std::string result(out);
  curl_free(out);
  return result;
}

}  // namespace

std::string mailed_code(std::string_view origin, std::string_view to, std::string_view purpose) {
  const auto answer =
      stand_in_exchange(std::string(origin) + "/__outbox?to=" + escaped(to), nullptr);
  const auto& codes = answer.at("codes").as_array();
  for (auto it = codes.rbegin(); it != codes.rend(); ++it)
    if (it->at("purpose").as_string() == purpose) return std::string(it->at("code").as_string());
  throw std::runtime_error("no " + std::string(purpose) + " code for " + std::string(to));
}

boost::json::value email_control(std::string_view origin, const std::string& json) {
  const std::string url = std::string(origin) + "/__email";
  if (json.empty()) return stand_in_exchange(url, nullptr);
  return stand_in_exchange(url, &json);
}

}  // namespace zendrik::test
