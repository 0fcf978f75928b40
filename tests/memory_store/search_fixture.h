// Memory search and read on a real store: chats written through the chat
// store, document rows seeded straight into the file (as the document
// indexing would write them).
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "memory_store/memory_read.h"
#include "memory_store/search.h"
#include "store_fixture.h"

namespace zendrik::memory_store::test {

// Tests fill this by position in braces, so the order of the fields matters: title and text come
// before created_at, unlike the columns in seed(). There is no role, which seed() stores as null.
struct SeededRow {
  std::string kind;
  std::string source_id;
  std::int64_t pos = 0;
  std::int64_t piece = 0;
  std::optional<std::string> title;
  std::string text;
  std::optional<std::int64_t> created_at;
};

class SearchTest : public StoreTest {
 protected:
  static constexpr const char* kAccount = "ana";

  // Listing makes the store open the account's file and bring its schema up to date, so that the
  // peer connection in seed() finds its table.
  void SetUp() override { ASSERT_TRUE(chat_store_list(app_, kAccount)); }

  // A chat whose messages are these texts, alternating user and assistant,
  // with timestamps 1000, 1001, …
  void write_chat(std::string_view chat_id, const std::vector<std::string>& texts) {
    // Position in the chat is the index in texts, so a test can work out role, time and reference
    // from it: texts[1] is an assistant's message at 1001.
    boost::json::array messages;
    for (std::size_t i = 0; i < texts.size(); ++i)
      messages.push_back(boost::json::object{{"role", i % 2 == 0 ? "user" : "assistant"},
                                             {"timestamp", 1000 + static_cast<int>(i)},
                                             {"content", texts[i]}});
    auto done = write(kAccount, chat_id, boost::json::serialize(messages));
    ASSERT_TRUE(done) << done.error();
  }

  // Only memory_chunk is written here; tests that search for seeded rows rely on the full-text
  // index following that table. A failed insert ends seed() but not the calling test, and rows
  // inserted before it stay.
  void seed(const std::vector<SeededRow>& seeded) {
    auto db = peer(kAccount);
    for (const SeededRow& r : seeded) {
      auto insert = db.prepare(
          "insert into memory_chunk (kind, source_id, pos, piece, role, created_at, title, text) "
          "values (?1, ?2, ?3, ?4, null, ?5, ?6, ?7)");
      ASSERT_TRUE(insert) << insert.error();
      // The numbers follow the placeholders, not the fields of SeededRow: created_at is 5, before
      // title and text. An empty optional ends up as null.
      insert->bind(1, r.kind)
          .bind(2, r.source_id)
          .bind(3, r.pos)
          .bind(4, r.piece)
          .bind(5, r.created_at)
          .bind(6, r.title)
          .bind(7, r.text);
      auto done = insert->run();
      ASSERT_TRUE(done) << done.error();
    }
  }

  // A failed search marks the test as failed and gives an empty list, so the caller can go on
  // without checking.
  std::vector<MemoryHit> find(std::string_view query, std::uint64_t limit = kDefaultHits,
                              const std::vector<std::string>& kinds = {},
                              const std::optional<std::string>& exclude = std::nullopt) {
    auto hits = memory_search(app_, kAccount, query, kinds, exclude, limit);
    EXPECT_TRUE(hits) << hits.error();
    return hits.value_or(std::vector<MemoryHit>{});
  }

  // An error also yields JSON null, the value of a reference that names nothing, but the failed
  // expectation tells them apart.
  boost::json::value read(std::string_view reference) {
    auto answer = memory_read(app_, kAccount, reference);
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(nullptr);
  }

  static std::vector<std::string> refs(const std::vector<MemoryHit>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.ref);
    return out;
  }
};

}  // namespace zendrik::memory_store::test
