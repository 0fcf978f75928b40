// The decoded-asset cache: each brotli entry is decoded once and then served
// from the same bytes; raw entries are the table's own bytes; an entry that
// does not decode is never kept.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "shell/asset_cache.h"
#include "shell/asset_serving.h"

namespace zendrik::test {
// Tests that AssetCache decodes an entry once and that serving through it gives the same answers
// as serving from the table. bytes() decodes a brotli entry on first use and keeps the result,
// while ready() returns only what is at hand: nothing for a brotli entry not yet decoded, the
// table's bytes at once for a raw one. The tests compare data pointers, since equal contents would
// not tell a kept copy from a second decode.
const shell::AssetTable& fixture_assets();
}

namespace zendrik::shell {
namespace {

TEST(AssetCache, DecodesABrotliEntryOnceAndKeepsIt) {
  AssetCache cache(test::fixture_assets());
  const AssetEntry* entry = cache.table().find("/assets/index-B4EpZBP2.js");
  ASSERT_NE(entry, nullptr);
  // A raw entry would be ready at once, and the checks below on the state before decoding would
  // mean nothing.
  ASSERT_FALSE(entry->raw);
  EXPECT_FALSE(cache.ready(*entry));
  auto first = cache.bytes(*entry);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, decode_asset(*entry).value());
  // Decoded bytes lie outside the table, so they come with an owner; raw entries have a null one.
  ASSERT_NE(first->owner, nullptr);
  auto again = cache.ready(*entry);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes.data(), first->bytes.data());
  EXPECT_EQ(cache.bytes(*entry)->bytes.data(), first->bytes.data());
}

TEST(AssetCache, RawEntriesAreTheTablesOwnBytes) {
  AssetCache cache(test::fixture_assets());
  const AssetEntry* entry = cache.table().find("/covers/-rIC_DZaUW8.jpg");
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->raw);
  auto bytes = cache.ready(*entry);
  ASSERT_TRUE(bytes);
  // The same address and size show that nothing was copied.
  EXPECT_EQ(bytes->bytes.data(), entry->data);
  EXPECT_EQ(bytes->bytes.size(), entry->size);
  EXPECT_EQ(bytes->owner, nullptr);
}

TEST(AssetCache, AnEntryThatDoesNotDecodeIsNotKept) {
  const std::string garbage = "\x1b\x7f not brotli at all";
  // The entry points into garbage without owning it, so the string has to outlive the table and
  // the cache. The false marks it as brotli, which sends it through the decoder.
  const std::array<AssetEntry, 1> entries{
      {{"/index.html", garbage.data(), garbage.size(), 100, false}}};
  const AssetTable table(entries);
  AssetCache cache(table);
  auto bytes = cache.bytes(entries[0]);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "asset not found: /index.html");
  // A failed decode must leave the entry as not ready, or a later request would be served from a
  // bad result.
  EXPECT_FALSE(cache.ready(entries[0]));
  auto served = serve_asset(cache, "/", std::nullopt);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset not found: /index.html");
}

TEST(AssetCache, ServingFromTheCacheAnswersAsServingFromTheTable) {
  AssetCache cache(test::fixture_assets());
  for (const char* path :
       {"/", "/notes/today", "/assets/index-B4EpZBP2.js", "/covers/%2DrIC_DZaUW8.jpg"}) {
    // The second round finds the entry already decoded, so both the decoding path and the kept
    // bytes are compared with the plain table.
    for (int round = 0; round < 2; ++round) {
      // An open range from byte 3 makes the range header and the cut body part of the comparison.
      auto cached = serve_asset(cache, path, "bytes=3-");
      auto plain = serve_asset(test::fixture_assets(), path, "bytes=3-");
      ASSERT_TRUE(cached && plain) << path;
      EXPECT_EQ(cached->status, plain->status) << path;
      EXPECT_EQ(cached->path, plain->path) << path;
      EXPECT_EQ(cached->fallback, plain->fallback) << path;
      EXPECT_EQ(cached->content_type, plain->content_type) << path;
      EXPECT_EQ(cached->content_range, plain->content_range) << path;
      EXPECT_EQ(cached->content_security_policy, plain->content_security_policy) << path;
      EXPECT_EQ(cached->body, plain->body) << path;
    }
  }
}

}  // namespace
}  // namespace zendrik::shell
