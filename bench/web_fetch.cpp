// The web fetch tool against the same work done plainly, measured in the
// same run, alternated round by round. Rows:
//  First read: web_fetch_native of a 2 MiB HTML article from the
//  public-sites stand-in on loopback (a fresh page cache each round, so
//  every round reads over HTTP), through a guard that maps "*.test" names
//  there; the reference GETs the same URL through a fresh libcurl handle,
//  then decodes and extracts the same bytes and takes the SHA-256 of the
//  text. Target: p50 ≤ 1.2 ×; p99 printed.
//  Paging: every 12,000-character window of a cached 3,000,000-byte
//  Cyrillic text through web_fetch_native, each answer written as JSON;
//  the reference cuts the same windows from a std::string by a UTF-8 walk
//  and writes each into the same object. Target: p50 ≤ 2 × per window; p99
//  printed; the peak RSS growth while paging must stay under twice the
//  page's JSON size.
//   web_fetch [--rounds N]   (N first reads; the paging row takes every
//   window of the text N/4 times over, at least once)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "lib/json.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "support/alternated_rows.h"
#include "support/figures.h"
#include "support/loopback_guard.h"
#include "support/node_stand_in.h"
#include "support/raw_curl.h"
#include "web_content/decode.h"
#include "web_content/extract.h"
#include "web_research/page_cache.h"
#include "web_research/web_fetch.h"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace zendrik;
using namespace zendrik::web_research;

namespace {

constexpr std::size_t kWindow = 12'000;

// The reference first read: plain GET, then the same decoding, extraction
// and digest the tool applies.
bool curl_extract_hash(const std::string& url, const std::string& resolve) {
  std::string body;
  CURL* handle = bench::raw_handle(url, body);
  curl_slist* resolves = curl_slist_append(nullptr, resolve.c_str());
  curl_easy_setopt(handle, CURLOPT_RESOLVE, resolves);
  const bool ok = bench::perform_for_200(handle);
  curl_slist_free_all(resolves);
  if (!ok) return false;
  const std::string text = web_content::decode(body, "text/html; charset=utf-8");
  const auto page = web_content::extract(text, url);
  return platform::sha256_hex(page.text).size() == 64 && !page.text.empty();
}

// The byte offset of character `chars` of well-formed UTF-8 text (its size
// when the text is shorter), walked from `from`.
std::size_t walk(std::string_view text, std::size_t from, std::size_t chars) {
  std::size_t at = from;
  for (std::size_t count = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (count == chars) return at;
    ++count;
  }
  return text.size();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_option(argc, argv, 60);
  bench::drop_proxy_settings();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::optional<test::NodeStandIn> sites;
  try {
    sites.emplace(fs::path(ZENDRIK_SOURCE_DIR) / "stand-ins/public-sites/server.mjs");
  } catch (const std::exception& error) {
    fmt::print(stderr, "could not start the stand-in: {}\n", error.what());
    return 1;
  }
  const int port = sites->announced().at("port").to_number<int>();
  const std::string article = fmt::format("http://bench.test:{}/article-2mib", port);
  const std::string cyrillic = fmt::format("http://bench.test:{}/cyrillic-3mb", port);
  const std::string resolve = fmt::format("bench.test:{}:127.0.0.1", port);
  const FetchSetup setup{.guard = test::loopback_guard(), .worker = {}};
  WebResearchState state;

  std::vector<bench::AlternatedRow> rows;
  rows.push_back(bench::AlternatedRow{
      "web_fetch first read, 2 MiB article",
      "web_fetch_native (fresh cache, loopback stand-in)",
      "reference: libcurl GET + decode + extract + SHA-256",
      [&] {
        PageCache cache;
        auto page = web_fetch_native(cache, state, nullptr, {.url = article}, setup);
        if (!page) fmt::print(stderr, "web_fetch_native: {}\n", page.error());
        return page && page->at("readable").as_bool();
      },
      [&] { return curl_extract_hash(article, resolve); },
      1.2,
      rounds,
      std::min(5, rounds),
  });
  // Printed as it ends; the paging row runs whatever its outcome.
  const auto first_met = bench::run_alternated(rows);

  // The page, cached once on a clock that never moves, and the same text
  // kept as a plain string for the reference.
  const auto frozen = std::chrono::steady_clock::now();
  PageCache cache([frozen] { return frozen; });
  auto first = web_fetch_native(cache, state, nullptr, {.url = cyrillic}, setup);
  if (!first) {
    fmt::print(stderr, "first read: {}\n", first.error());
    return 1;
  }
  const auto stored = cache.get(cyrillic);
  if (!stored) {
    fmt::print(stderr, "the page was not cached\n");
    return 1;
  }
  const std::string text(stored->at("text").as_string());
  const std::size_t page_json_bytes = to_json(*stored).size();
  const std::size_t total = platform::count_chars(text);
  const std::size_t windows = (total + kWindow - 1) / kWindow;
  std::size_t ours_window = 0;
  std::size_t reference_window = 0;

  // The high-water mark starts again here: only paging counts.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long rss_before = bench::status_kib("VmRSS:");
  std::vector<bench::AlternatedRow> paging;
  paging.push_back(bench::AlternatedRow{
      "web_fetch paging, 12,000-character windows of a cached 3 MB Cyrillic text",
      "web_fetch_native from the page cache, written as JSON",
      "reference: UTF-8 walk of a std::string, the same object written as JSON",
      [&] {
        const std::uint64_t offset = (ours_window++ % windows) * kWindow;
        auto page =
            web_fetch_native(cache, state, nullptr, {.url = cyrillic, .offset = offset}, setup);
        if (!page) {
          fmt::print(stderr, "window: {}\n", page.error());
          return false;
        }
        return page->at("cached").as_bool() && !to_json(*page).empty();
      },
      [&] {
        const std::size_t offset = (reference_window++ % windows) * kWindow;
        const std::size_t start = walk(text, 0, offset);
        const std::size_t end = walk(text, start, kWindow);
        const std::size_t next = std::min(total, offset + kWindow);
        json::object page;
        for (const auto& member : *stored)
          if (member.key() != "text") page.emplace(member.key(), member.value());
        page["text"] = std::string_view(text).substr(start, end - start);
        page["totalChars"] = total;
        page["offset"] = offset;
        if (next < total)
          page["nextOffset"] = next;
        else
          page["nextOffset"] = nullptr;
        page["truncated"] = offset != 0 || next < total;
        page["cached"] = true;
        return !to_json(page).empty();
      },
      2.0,
      static_cast<int>(windows) * std::max(1, rounds / 4),
      static_cast<int>(windows),
  });
  const auto paging_met = bench::run_alternated(paging);
  const long growth_kib = bench::status_kib("VmHWM:") - rss_before;
  const bool memory_met =
      growth_kib >= 0 && static_cast<std::size_t>(growth_kib) * 1024 < 2 * page_json_bytes;
  fmt::print("paging peak RSS growth: {} KiB (goal: under {} KiB, twice the page's JSON) {}\n",
             growth_kib, 2 * page_json_bytes / 1024, memory_met ? "met" : "NOT MET");
  curl_global_cleanup();
  return first_met.value_or(false) && paging_met.value_or(false) && memory_met ? 0 : 1;
}
