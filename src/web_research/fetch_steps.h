// The inner steps of the web fetch tool (web_fetch.h): the HTTP read with
// its cache, and the fixed answers for PDFs and non-text pages.
#pragma once

#include "public_http/public_http.h"
#include "web_research/page_cache.h"

#include <boost/json/object.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::web_research {

namespace fetch_text {
inline constexpr std::string_view kBadOffset = "Неверное смещение или fingerprint страницы.";
// The command without the registered state (never in a started program).
inline constexpr std::string_view kUnavailable = "web fetch unavailable";
inline constexpr std::string_view kBadFinalUrl = "неверный конечный адрес";
inline constexpr std::string_view kNotOpenedPrefix = "страница не открылась: ";
inline constexpr std::string_view kCutShortPrefix = "страница оборвалась: ";
inline constexpr std::string_view kPdfReceived =
    "PDF получен для изолированного чтения. Бинарные байты не являются прочитанным текстом.";
inline constexpr std::string_view kPdfTooLarge =
    "PDF превышает ограничение загрузки 3 MiB или получен не полностью. Документ не разобран; "
    "offset не восстановит недостающие байты.";
}  // namespace fetch_text

// The most body bytes a read takes (3 MiB); also the largest offset.
inline constexpr std::size_t kMaxBodyBytes = 3 * 1024 * 1024;

// The HTTP read of a checked target: its page from the cache, or one
// guarded GET, the page built, stored and windowed. PDFs and non-text pages
// get their fixed answers; failures are error texts.
[[nodiscard]] std::expected<boost::json::object, std::string> web_fetch_http(
    PageCache& cache, std::string_view target, std::size_t window, std::size_t offset,
    const std::optional<std::string>& fingerprint, const public_http::Guard& guard);

// The answer for a PDF: its bytes handed on whole (base64 and SHA-256), or
// no document at all when the body was cut.
[[nodiscard]] boost::json::object pdf_page_result(std::string_view url, int status,
                                                  std::string_view body, bool body_truncated,
                                                  std::size_t offset);

// The answer for a page that is not text, naming its Content-Type.
[[nodiscard]] boost::json::object non_text_page_result(std::string_view url, int status,
                                                       std::string_view content_type,
                                                       bool body_truncated, std::size_t offset);

}  // namespace zendrik::web_research
