/*
 * Fetches a URL with a blocking libcurl GET and returns the parsed JSON, or an error text. The
 * deadline and the URL are checked before any network work. The collected body is then repaired to
 * valid UTF-8 and parsed, and only after that is the HTTP status judged, so a body that is not
 * JSON is reported as such whatever the status.
 */
#include "lib/fetch_json.h"

#include "lib/errors.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "lib/json.h"
#include "platform/text.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace zendrik {
namespace {

constexpr long kMaxRedirects = 10;

// One deleter serves both curl types; the pointer's type picks the matching release function.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// May be called several times per transfer, so it appends. Returning any other number than the
// bytes received would make curl abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The body as text: invalid UTF-8 sequences become U+FFFD (each maximal
// invalid subpart once), as a lossy UTF-8 decoder does.
std::string body_text(std::string bytes) {
  if (platform::is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = at(i);
    // Stays 0 for bytes that cannot start a sequence: stray continuation bytes, C0, C1 and F5
    // upwards. Each of these becomes one U+FFFD.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      // The narrowed second-byte ranges refuse overlong forms (after E0 and F0), surrogates (after
      // ED) and code points above U+10FFFF (after F4).
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    // Counts the lead byte and the continuation bytes that fit. For E2 82 41 it stops at 2, so
    // those two bytes become one U+FFFD and 41 is read afresh as "A".
    std::size_t len = 1;
    while (len <= need && i + len < bytes.size()) {
      unsigned char c = at(i + len);
      bool ok = len == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++len;
    }
    if (need > 0 && len == need + 1) {
      out.append(bytes, i, len);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += len;
  }
  return out;
}

std::string not_json_error(std::string_view url, std::string_view text) {
  std::string_view start = platform::trim_start(text);
  if (start.starts_with("<!doctype html") || start.starts_with("<html")) {
    return tagged_error("config", fmt::format("сервер вернул HTML вместо JSON ({})", url));
  }
  return tagged_error("config", fmt::format("сервер вернул невалидный JSON ({})", url));
}

}  // namespace

std::expected<boost::json::value, std::string> fetch_json(
    std::string_view url, std::optional<std::chrono::steady_clock::time_point> deadline) {
  using namespace std::chrono;
  long timeout_ms = 0;  // 0: no time-out
  if (deadline) {
    // Compared before subtracting, so a deadline far in the past cannot
    // overflow the difference.
    auto now = steady_clock::now();
    if (*deadline <= now) {
      return std::unexpected(describe_http_error({HttpFailure::Kind::Timeout, "deadline passed"}));
    }
    // Rounded up so that any time left gives at least 1: with 0.4 ms to go, rounding down would
    // give 0, which means no time-out.
    timeout_ms = static_cast<long>(ceil<milliseconds>(*deadline - now).count());
  }
  // curl takes a C string and would stop at an embedded NUL, requesting a shorter URL than the
  // caller gave.
  if (url.find('\0') != std::string_view::npos) {
    return std::unexpected(describe_http_error(http_failure_from_curl(CURLE_URL_MALFORMAT)));
  }

  http_global_init();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    return std::unexpected(describe_http_error(http_failure_from_curl(CURLE_FAILED_INIT)));
  }
  // curl keeps only the pointer to this list, so it must live until the transfer has ended.
  std::unique_ptr<curl_slist, CurlDeleter> headers(
      curl_slist_append(nullptr, "Accept: application/json"));
  // A string_view need not end in NUL, so curl gets its text from this copy.
  std::string url_text(url);
  std::string body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  // Keeps curl from using signals for time-outs, which matters in a program with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirect targets are held to the same two schemes, so a server cannot send the request on to a
  // file URL, for example.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  if (timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);

  CURLcode rc = curl_easy_perform(h);
  // Covers transport failures only: an HTTP status such as 404 still gives CURLE_OK and is handled
  // further down.
  if (rc != CURLE_OK) {
    return std::unexpected(describe_http_error(http_failure_from_curl(rc, error_buffer)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  std::string text = body_text(std::move(body));
  std::expected<boost::json::value, std::string> parsed = parse_json(text);
  if (!parsed) return std::unexpected(not_json_error(url, text));
  if (status >= 200 && status <= 299) return std::move(*parsed);

  std::string_view message = "Не удалось получить конфигурацию";
  if (const boost::json::object* object = parsed->if_object()) {
    if (const boost::json::value* found = object->if_contains("message")) {
      // The server's own message replaces the default only when it is a string. The view points
      // into parsed, which must stay alive and unmoved until the text is formatted.
      if (const boost::json::string* s = found->if_string()) message = *s;
    }
  }
  return std::unexpected(tagged_error(
      "config",
      fmt::format("{}: HTTP {}", message, status_display(static_cast<unsigned>(status)))));
}

}  // namespace zendrik
