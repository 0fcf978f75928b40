// Serving the app:// scheme from a table built by embed_assets from
// tests/shell/fixtures/assets (which also proves the generator's round trip).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <brotli/encode.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/asset_serving.h"
#include "test_paths.h"

namespace zendrik::test {
// Follows a request path and an optional range to a response: the path is resolved to a table
// entry, the entry decoded, its type and policy chosen and the range cut out. The serve() helper
// uses the fixture table and expects success, so tests of failures call serve_asset directly with
// small tables of their own. Expected bodies are read from the source files rather than from the
// table, so an error in embedding or decoding shows up as a difference.
const shell::AssetTable& fixture_assets();
}

namespace zendrik::shell {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so a wrong name shows only in the comparison.
std::string fixture_bytes(const std::filesystem::path& relative) {
  std::ifstream in(test::source_dir() / "tests/shell/fixtures/assets" / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failure is reported but does not stop the test: the caller gets an empty ServedAsset and its
// own checks go on against default values.
ServedAsset serve(std::string_view path, std::optional<std::string_view> range = std::nullopt) {
  auto served = serve_asset(test::fixture_assets(), path, range);
  EXPECT_TRUE(served.has_value()) << path;
  return served.value_or(ServedAsset{});
}

TEST(AssetServing, PathsResolveThroughTheFallbackChain) {
  struct Case {
    std::string_view request, key;
  };
  // The cases cover a dropped trailing slash, an added ".html", percent decoding and, where no
  // entry fits, the index page. "/assets" is only a prefix of other keys, so it goes to the index
  // as well.
  const std::array<Case, 7> cases{{
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/index-B4EpZBP2.js/", "/assets/index-B4EpZBP2.js"},
      {"/notes/today", "/index.html"},  // an interface route
      {"/notes", "/notes.html"},
      {"/covers/%2DrIC_DZaUW8.jpg", "/covers/-rIC_DZaUW8.jpg"},
      {"/assets", "/index.html"},
  }};
  for (const auto& c : cases) EXPECT_EQ(serve(c.request).path, c.key) << c.request;
  EXPECT_EQ(serve("/assets/index-B4EpZBP2.js/").body, fixture_bytes("assets/index-B4EpZBP2.js"));
  EXPECT_TRUE(serve("/notes/today").fallback);
  // Finding "/notes.html" for "/notes" is a proper match; the flag marks only answers where the
  // index stands in for an unmatched path.
  EXPECT_FALSE(serve("/notes").fallback);
}

TEST(AssetServing, ContentTypesSniffMediaOnlyAndNameTheRest) {
  struct Case {
    std::string_view request, type;
  };
  const std::array<Case, 7> cases{{
      {"/assets/png-inside.svg", "image/svg+xml"},  // an .svg never goes by its bytes
      {"/assets/index-BLmxwOKO.css", "text/css; charset=utf-8"},
      {"/assets/pdf.worker.min.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index-B4EpZBP2.js", "text/javascript; charset=utf-8"},
      {"/assets/font.bin", "font/woff2"},  // woff2 bytes win over ".bin"
      {"/covers/-rIC_DZaUW8.jpg", "image/jpeg"},
      {"/index.html", "text/html; charset=utf-8"},
  }};
  for (const auto& c : cases) EXPECT_EQ(serve(c.request).content_type, c.type) << c.request;
  // Neither an unknown extension nor a missing one makes the text content count: without media
  // bytes or a known name the type stays generic.
  EXPECT_EQ(content_type_for("/x.unknown", "plain words"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/noext", "plain"), "application/octet-stream");
  // The PNG signature outranks the ".js" name, the reverse of the .svg case above.
  EXPECT_EQ(content_type_for("/evil.js", "\x89PNG\r\n\x1a\n"), "image/png");
  // A PDF goes by its name, so a viewer shows it rather than a download;
  // PDF bytes under another name still say nothing.
  EXPECT_EQ(content_type_for("/legal/terms-1.0.pdf", "%PDF-1.4\n%\xE2\xE3"), "application/pdf");
  EXPECT_EQ(content_type_for("/legal/terms", "%PDF-1.4\n"), "application/octet-stream");
}

TEST(AssetServing, PagesAndScriptsCarryAPolicyThatBlocksEvalAndWasm) {
  const auto page = serve("/");
  // Must be an ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(page.content_security_policy);
  EXPECT_NE(page.content_security_policy->find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(page.content_security_policy->find("unsafe-eval"), std::string::npos);
  // "wasm-unsafe-eval" contains "unsafe-eval", so the search above would already hit it; this one
  // names the WebAssembly case in the test output.
  EXPECT_EQ(page.content_security_policy->find("wasm-unsafe-eval"), std::string::npos);
  // A dedicated worker runs under its own script's policy: every script,
  // whole or in part, carries the main page's, so a worker is held as tight.
  for (const char* script : {"/assets/index-B4EpZBP2.js", "/assets/pdf.worker.min.mjs"}) {
    EXPECT_EQ(serve(script).content_security_policy, page.content_security_policy) << script;
    EXPECT_EQ(serve(script, "bytes=0-9").content_security_policy, page.content_security_policy)
        << script;
  }
  // The policy goes by the resolved key, "/notes.html", not by the requested "/notes".
  EXPECT_EQ(serve("/notes").content_security_policy,
            std::string(content_security_policy_for("/notes.html")));
  for (const char* other : {"/assets/index-BLmxwOKO.css", "/covers/-rIC_DZaUW8.jpg",
                            "/assets/png-inside.svg", "/100%25.txt"})
    EXPECT_FALSE(serve(other).content_security_policy) << other;
}

TEST(AssetServing, GeneratorRoundTripsCyrillicSpaceAndPercentNames) {
  // The escapes are the UTF-8 bytes of the Cyrillic name, two per letter, with %20 for the space;
  // they must be decoded before the table lookup.
  EXPECT_EQ(serve("/%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82%20%D0%BC%D0%B8%D1%80.txt").body,
            fixture_bytes("привет мир.txt"));
  EXPECT_EQ(serve("/100%25.txt").body, fixture_bytes("100%.txt"));
  // Every entry decodes to its file, raw or brotli.
  for (const auto& entry : test::fixture_assets().entries()) {
    auto bytes = decode_asset(entry);
    ASSERT_TRUE(bytes) << entry.path;
    // Dropping the leading slash is necessary: joining an absolute path with operator/ would
    // discard the fixture directory.
    EXPECT_EQ(*bytes, fixture_bytes(std::string(entry.path.substr(1)))) << entry.path;
  }
  // Confirms that the table holds both kinds of entry, so the loop above has tested both ways of
  // decoding.
  EXPECT_TRUE(test::fixture_assets().find("/covers/-rIC_DZaUW8.jpg")->raw);
  EXPECT_FALSE(test::fixture_assets().find("/index.html")->raw);
}

TEST(AssetServing, ACorruptStreamIsAMissingAsset) {
  const std::string garbage = "\x1b\x7f not brotli at all";
  const std::array<AssetEntry, 1> entries{
      {{"/index.html", garbage.data(), garbage.size(), 100, false}}};
  const AssetTable table(entries);
  const auto served = serve_asset(table, "/", std::nullopt);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset not found: /index.html");
  // A stream that decodes to a size other than the recorded one fails too.
  std::string packed(64, '\0');
  // Goes in as the room in the buffer, 64 bytes, and comes out as the length of the compressed
  // stream.
  std::size_t packed_size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, 5,
                                    reinterpret_cast<const uint8_t*>("hello"), &packed_size,
                                    reinterpret_cast<uint8_t*>(packed.data())));
  // The stream is valid and decodes to the 5 bytes of "hello", but the entry records 4, so only
  // the size check can refuse it.
  const std::array<AssetEntry, 1> wrong{{{"/index.html", packed.data(), packed_size, 4, false}}};
  EXPECT_FALSE(serve_asset(AssetTable(wrong), "/", std::nullopt));
}

TEST(AssetServing, RangesGivePartialUnsatisfiableOrWhole) {
  const auto full = fixture_bytes("assets/index-B4EpZBP2.js");
  const std::string path = "/assets/index-B4EpZBP2.js";
  // Both ends are inclusive, so 0-99 is 100 bytes.
  auto first = serve(path, "bytes=0-99");
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, full.substr(0, 100));
  EXPECT_EQ(first.content_range, fmt::format("bytes 0-99/{}", full.size()));
  // With no start, the number counts back from the end: the last 100 bytes.
  auto last = serve(path, "bytes=-100");
  EXPECT_EQ(last.status, 206);
  EXPECT_EQ(last.body, full.substr(full.size() - 100));
  // The last valid offset is size - 1, so a start equal to the size is the first that cannot be
  // satisfied. The answer then gives only the full size, with no body.
  auto past = serve(path, fmt::format("bytes={}-", full.size()));
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.content_range, fmt::format("bytes */{}", full.size()));
  EXPECT_TRUE(past.body.empty());
  // Several ranges at once are not split into parts; the request is answered as if it had no
  // range.
  auto multi = serve(path, "bytes=0-1,5-6");
  EXPECT_EQ(multi.status, 200);
  EXPECT_EQ(multi.body, full);
  EXPECT_EQ(serve(path, "items=0-5").status, 200);
  // A range whose end lies before its start is ignored like an unknown unit, giving 200 and not
  // 416.
  EXPECT_EQ(serve(path, "bytes=10-5").status, 200);
  auto open_end = serve(path, "bytes=10-");
  EXPECT_EQ(open_end.body, full.substr(10));
  EXPECT_EQ(serve(path, "bytes=0-999999").body, full);  // the end is clipped
}

TEST(AssetServing, PercentDecodingReplacesInvalidUtf8) {
  // Only complete escapes are decoded: %41 becomes "A", while "%zz" and the lone "%" at the end
  // stay as written.
  EXPECT_EQ(percent_decode_lossy("%41%zz%"), "A%zz%");
  // The byte FF can never occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD. The expected
  // literal is split because "b" is a hex digit and would otherwise be read as part of the \xBD
  // escape.
  EXPECT_EQ(percent_decode_lossy("a%FFb"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace zendrik::shell
