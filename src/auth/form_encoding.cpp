#include "auth/form_encoding.h"

namespace zendrik::auth {

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_encode(name);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

void append_form_pairs(boost::urls::url& url,
                       const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return;
  std::string query;
  if (url.has_query()) {
    query = std::string(url.encoded_query());
    if (!query.empty()) query.push_back('&');
  }
  query += form_serialize(pairs);
  // Everything here is already percent-encoded and legal in a query.
  url.set_encoded_query(query);
}

}  // namespace zendrik::auth
