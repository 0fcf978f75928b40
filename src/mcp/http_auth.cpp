#include "mcp/http_auth.h"

#include "http/url.h"
#include "platform/text.h"

namespace zendrik::mcp {

bool token_url_allowed(std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return false;
  if (parsed->scheme() == "https") return true;
  if (parsed->scheme() != "http") return false;
  const std::string_view host = parsed->encoded_host();
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool has_bearer_challenge(std::string_view value) {
  // The word "bearer" in any letter case, standing alone between the start
  // or end, white space and commas.
  const std::string lower = platform::ascii_lower(value);
  auto separator = [&](std::size_t at, bool before) {
    std::size_t start = at;
    if (before) {
      // Step back to the start of the character that ends just before `at`.
      do --start;
      while (start > 0 && (static_cast<unsigned char>(lower[start]) & 0xC0) == 0x80);
    }
    if (lower[start] == ',') return true;
    auto decoded = platform::decode_utf8_at(lower, start);
    return decoded.well_formed && platform::is_unicode_white_space(decoded.code_point);
  };
  for (std::size_t at = lower.find("bearer"); at != std::string::npos;
       at = lower.find("bearer", at + 1)) {
    const std::size_t end = at + 6;
    if ((at == 0 || separator(at, true)) && (end == lower.size() || separator(end, false)))
      return true;
  }
  return false;
}

std::shared_ptr<TokenSource> stored_sign_in(std::string_view) {
  return nullptr;
}

}  // namespace zendrik::mcp
