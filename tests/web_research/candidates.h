// Helpers the verification tests share: documents as a reader returns them,
// and the addresses of a list of candidates.
#pragma once

#include "web_research/verification.h"

#include <string>
#include <string_view>
#include <vector>

namespace zendrik::web_research::verification {

inline Document document(std::string url, std::string content_type, std::string body) {
  Document page;
  page.url = std::move(url);
  page.content_type = std::move(content_type);
  page.body = std::move(body);
  return page;
}

// The piece `times` over (long texts of several-byte characters).
inline std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  while (times-- > 0) text += piece;
  return text;
}

// The "url" of each candidate, in order (JSON objects or values).
template <typename Candidates>
std::vector<std::string> urls_of(const Candidates& candidates) {
  std::vector<std::string> urls;
  for (const auto& candidate : candidates) urls.emplace_back(candidate.at("url").as_string());
  return urls;
}

}  // namespace zendrik::web_research::verification
