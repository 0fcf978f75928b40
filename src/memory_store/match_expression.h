// The full-text match expression of a memory search: the query's words cut
// into tokens, lowercased, filtered, stemmed and written as FTS5 prefix
// terms joined with OR.
//
// The index's tokenizer folds case and Latin accents but not "ё", so the
// expression does it: every "ё" of the query is read as "е", and each stem is
// searched in its "е" form plus one variant per "е" written "ё" (the first
// four of the stem), so either spelling on either side finds the other.
// Only the first kMaxQueryTerms distinct stems count: a pasted long text
// would otherwise hold the store lock for seconds.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::memory_store {

inline constexpr std::size_t kMaxQueryTerms = 32;
// How many "е" of one stem get a "ё" variant.
inline constexpr std::size_t kMaxYoVariants = 4;

struct MatchOptions {
  std::size_t max_stems = kMaxQueryTerms;
  // Read "ё" as "е" and add the "ё" variants. Off gives the plain form,
  // where "ё" stays as written and each stem is one term.
  bool fold_yo = true;
};

// The distinct stems of the query in order of first appearance (at most
// options.max_stems), "ё" already read as "е" when folding.
std::vector<std::string> query_stems(std::string_view query, MatchOptions options = {});

// The prefix terms of the stems ("\"stem\"*", variants right after their
// stem) joined with " OR "; empty for no stems.
std::string match_expression(const std::vector<std::string>& stems, bool yo_variants = true);

// Both steps; empty when the query yields no term.
std::string match_expression_for(std::string_view query, MatchOptions options = {});

}  // namespace zendrik::memory_store
