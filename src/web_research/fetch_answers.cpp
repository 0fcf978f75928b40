// The fixed answers of the fetch tool: never windowed, never cached.
#include "platform/base64.h"
#include "platform/sha256.h"
#include "web_research/fetch_steps.h"

#include <boost/json/array.hpp>

namespace zendrik::web_research {

namespace json = boost::json;

namespace {

// The members every fixed answer has: no text to window, nothing after it.
json::object fixed_answer(std::string_view url, int status, std::string_view title,
                          std::string text, bool body_truncated, std::size_t offset) {
  return json::object{
      {"url", url},
      {"status", status},
      {"title", title},
      {"readable", false},
      {"text", std::move(text)},
      {"truncated", body_truncated},
      {"bodyTruncated", body_truncated},
      {"offset", offset},
      {"nextOffset", nullptr},
      {"totalChars", 0},
      {"links", json::array{}},
  };
}

}  // namespace

json::object pdf_page_result(std::string_view url, int status, std::string_view body,
                             bool body_truncated, std::size_t offset) {
  json::object page = fixed_answer(
      url, status, "source.pdf",
      std::string(body_truncated ? fetch_text::kPdfTooLarge : fetch_text::kPdfReceived),
      body_truncated, offset);
  page["format"] = "pdf";
  page["documentStatus"] = body_truncated ? "resource_limit" : "pending";
  // A cut PDF cannot be read: its bytes are not handed on.
  if (!body_truncated) {
    page["document"] = json::object{
        {"kind", "document"},
        {"name", "source.pdf"},
        {"path", "source.pdf"},
        {"sourceId", "web"},
        {"size", body.size()},
        {"base64", platform::encode_base64(body)},
        {"sha256", platform::sha256_hex(body)},
    };
  }
  return page;
}

json::object non_text_page_result(std::string_view url, int status, std::string_view content_type,
                                  bool body_truncated, std::size_t offset) {
  return fixed_answer(
      url, status, "",
      "Это не текстовая страница (" + std::string(content_type) + "), прочитать её так нельзя.",
      body_truncated, offset);
}

}  // namespace zendrik::web_research
