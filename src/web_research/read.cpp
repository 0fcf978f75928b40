// The source reader: one guarded GET of a candidate's first 512 KiB.
#include "http/headers.h"
#include "http/status.h"
#include "http/url.h"
#include "web_research/header_text.h"
#include "web_research/verification.h"

#include <algorithm>
#include <chrono>

namespace zendrik::web_research::verification {

namespace {

using namespace std::chrono_literals;

// The whole exchange, redirects and body included.
constexpr auto kReadBudget = 7s;

}  // namespace

[[nodiscard]] std::expected<Document, std::string> read(const std::string& url,
                                                        const public_http::Guard& guard) {
  auto parsed = http::parse_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  std::string method = "GET";
  http::Headers headers = {{"Range", "bytes=0-" + std::to_string(kReadBytes - 1)}};
  std::optional<std::string> body;
  auto response =
      public_http::request_with_budget(*parsed, method, headers, body, kReadBudget, guard);
  if (!response) return std::unexpected(std::move(response.error().text));
  const int status = response->status();
  // A server that ignores the range answers 200; both are fine.
  if (status < 200 || status > 299)
    return std::unexpected("HTTP " + http::status_display(static_cast<unsigned>(status)));

  Document document;
  document.url = std::string(parsed->buffer());
  document.content_type = header_field(response->headers(), "content-type");
  document.content_disposition = header_field(response->headers(), "content-disposition");
  document.last_modified = header_field(response->headers(), "last-modified");
  // Dropping the response afterwards ends the transfer: nothing past the
  // limit is downloaded, however large the body is.
  auto read_body = response->read_up_to(kReadBytes);
  if (!read_body) return std::unexpected(std::move(read_body.error().text));
  document.body = std::move(*read_body);
  return document;
}

}  // namespace zendrik::web_research::verification
