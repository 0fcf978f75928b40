// verify: search results checked against the pages they point to, a few
// pages at a time on worker threads, with the candidates that discovery
// finds on those pages checked in later passes of the same call.
#include "web_research/candidate_fields.h"
#include "web_research/verification.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

namespace zendrik::web_research::verification {
namespace {

constexpr std::size_t kCandidatesPerCall = 16;
constexpr std::size_t kCandidatesPerPass = 8;
constexpr std::size_t kReadsAtOnce = 4;
constexpr std::size_t kPasses = 3;
constexpr std::string_view kInspectionFailed = "source inspection failed";

struct Fetched {
  Document page;
  std::optional<Document> image;
};
using Outcome = std::expected<Fetched, std::string>;

// One worker's job: the candidate's page, and its image when file types are
// asked (the image's content then decides the type).
[[nodiscard]] Outcome inspect(const SearchQuery& query, const boost::json::value& candidate,
                              const Reader& reader) {
  auto page = reader(std::string(field_text(candidate, "url")));
  if (!page) return std::unexpected(std::move(page.error()));
  Fetched fetched{std::move(*page), std::nullopt};
  if (!query.file_types.empty() && has_field_text(candidate, "image")) {
    auto image = reader(std::string(field_text(candidate, "image")));
    if (!image) return std::unexpected(std::move(image.error()));
    fetched.image = std::move(*image);
  }
  return fetched;
}

// The outcomes of one group, in candidate order. Every worker is joined
// before this returns; a worker that throws fails its own candidate only.
std::vector<Outcome> inspect_group(const SearchQuery& query,
                                   std::span<const boost::json::value> group,
                                   const Reader& reader) {
  std::vector<Outcome> outcomes(group.size(), std::unexpected(std::string(kInspectionFailed)));
  {
    std::vector<std::jthread> workers;
    workers.reserve(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
      try {
        workers.emplace_back([&query, &reader, &candidate = group[i], &outcome = outcomes[i]] {
          try {
            outcome = inspect(query, candidate, reader);
          } catch (...) {
            outcome = std::unexpected(std::string(kInspectionFailed));
          }
        });
      } catch (const std::system_error& error) {
        outcomes[i] = std::unexpected(std::string(error.what()));
      }
    }
  }  // the jthreads join here
  return outcomes;
}

bool is_candidate(const SearchQuery& query, const boost::json::value& entry) {
  return is_discovery_seed(entry) ||
         query.allows_inner(field_text(entry, "url"), std::nullopt, field_text(entry, "title"),
                            field_text(entry, "snippet"), false);
}

// The candidates of one pass, in order; everything else in `pending` is
// dropped and not offered again.
std::vector<boost::json::value> take_pass(const SearchQuery& query,
                                          std::vector<boost::json::value>& pending,
                                          std::set<std::string, std::less<>>& seen,
                                          std::size_t most) {
  std::vector<boost::json::value> taken;
  for (auto& entry : pending) {
    if (taken.size() >= most) break;
    if (!is_candidate(query, entry)) continue;
    if (!seen.emplace(candidate_key(entry)).second) continue;
    taken.push_back(std::move(entry));
  }
  pending.clear();
  return taken;
}

// Later entries whose key an earlier one has (two addresses that ended at one
// page) go; the list is then cut to the limit.
void keep_first_of_each_key(std::vector<boost::json::value>& verified, std::size_t limit) {
  std::set<std::string, std::less<>> keys;
  std::erase_if(verified, [&](const boost::json::value& entry) {
    return !keys.emplace(candidate_key(entry)).second;
  });
  if (verified.size() > limit) verified.resize(limit);
}

}  // namespace

Verified verify(const SearchQuery& query, std::vector<boost::json::value> results,
                std::size_t limit, const Reader& reader) {
  const bool image_mode = std::ranges::any_of(
      results, [](const boost::json::value& result) { return has_field_text(result, "image"); });
  std::vector<boost::json::value> pending =
      image_mode ? std::vector<boost::json::value>{} : site_seeds(query);
  std::ranges::move(results, std::back_inserter(pending));

  Verified answer;
  std::set<std::string, std::less<>> seen;
  bool enough = false;
  for (std::size_t passes = 0; !enough && passes < kPasses && answer.tried < kCandidatesPerCall;) {
    auto candidates = take_pass(query, pending, seen,
                                std::min(kCandidatesPerCall - answer.tried, kCandidatesPerPass));
    if (candidates.empty()) break;
    ++passes;
    for (std::size_t first = 0; first < candidates.size() && !enough; first += kReadsAtOnce) {
      const std::span<const boost::json::value> group(
          candidates.data() + first, std::min(kReadsAtOnce, candidates.size() - first));
      auto outcomes = inspect_group(query, group, reader);
      for (std::size_t i = 0; i < group.size(); ++i) {
        ++answer.tried;
        if (!outcomes[i]) continue;
        const auto& fetched = *outcomes[i];
        if (!is_discovery_seed(group[i])) {
          const Document* image = fetched.image ? &*fetched.image : nullptr;
          if (auto judged = judge(group[i], fetched.page, image, query)) {
            answer.results.push_back(std::move(*judged));
          }
        }
        if (!image_mode) {
          auto found = discovery(query, fetched.page);
          std::ranges::move(found, std::back_inserter(pending));
        }
      }
      enough = answer.results.size() >= limit;
    }
  }
  keep_first_of_each_key(answer.results, limit);
  return answer;
}

}  // namespace zendrik::web_research::verification
