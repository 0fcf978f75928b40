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

// What one candidate came to, worked out by its own worker: the judged copy
// (or none when rejected) and the candidates its page leads to. An exception
// of the judgement or discovery is kept and thrown again where the outcome
// is used, in candidate order, as if they had run on the calling thread.
struct Inspected {
  std::optional<boost::json::value> judged;
  std::vector<boost::json::value> found;
  std::exception_ptr failure;
};
using Outcome = std::expected<Inspected, std::string>;

// The judgement and discovery of one fetched candidate. They read only the
// query, the candidate and its documents; the page's text is decoded once
// for both.
[[nodiscard]] Inspected conclude(const SearchQuery& query, const boost::json::value& candidate,
                                 const Document& page, const Document* image, bool image_mode) {
  Inspected inspected;
  try {
    const bool judged = !is_discovery_seed(candidate);
    const bool dated = judged && (query.after || query.before);
    const std::optional<PageText> text =
        dated || !image_mode ? std::optional<PageText>(std::in_place, page.body) : std::nullopt;
    const std::string_view body = text ? text->text() : std::string_view();
    if (judged) inspected.judged = judge(candidate, page, image, query, body);
    if (!image_mode) inspected.found = discovery(query, page, body);
  } catch (...) {
    inspected.failure = std::current_exception();
  }
  return inspected;
}

// One worker's job: the candidate's page, and its image when file types are
// asked (the image's content then decides the type), judged and searched for
// further candidates.
[[nodiscard]] Outcome inspect(const SearchQuery& query, const boost::json::value& candidate,
                              const Reader& reader, bool image_mode) {
  auto page = reader(std::string(field_text(candidate, "url")));
  if (!page) return std::unexpected(std::move(page.error()));
  std::optional<Document> image;
  if (!query.file_types.empty() && has_field_text(candidate, "image")) {
    auto read_image = reader(std::string(field_text(candidate, "image")));
    if (!read_image) return std::unexpected(std::move(read_image.error()));
    image = std::move(*read_image);
  }
  return conclude(query, candidate, *page, image ? &*image : nullptr, image_mode);
}

// The outcomes of one group, in candidate order. Every worker is joined
// before this returns; a worker whose fetch throws fails its own candidate
// only.
std::vector<Outcome> inspect_group(const SearchQuery& query,
                                   std::span<const boost::json::value> group, const Reader& reader,
                                   bool image_mode) {
  std::vector<Outcome> outcomes(group.size(), std::unexpected(std::string(kInspectionFailed)));
  {
    std::vector<std::jthread> workers;
    workers.reserve(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
      try {
        workers.emplace_back(
            [&query, &reader, image_mode, &candidate = group[i], &outcome = outcomes[i]] {
              try {
                outcome = inspect(query, candidate, reader, image_mode);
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
      auto outcomes = inspect_group(query, group, reader, image_mode);
      for (auto& outcome : outcomes) {
        ++answer.tried;
        if (!outcome) continue;
        if (outcome->failure) std::rethrow_exception(outcome->failure);
        if (outcome->judged) answer.results.push_back(std::move(*outcome->judged));
        std::ranges::move(outcome->found, std::back_inserter(pending));
      }
      enough = answer.results.size() >= limit;
    }
  }
  keep_first_of_each_key(answer.results, limit);
  return answer;
}

}  // namespace zendrik::web_research::verification
