// The relay log's pieces: identifiers, correlation, path classes, the stream
// observer, and the file (modes, links, rotation, concurrency).
#include "lib/json.h"
#include "relay_proxy/log_file.h"
#include "relay_proxy/log_record.h"
#include "relay_proxy/stream_observer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <thread>

namespace zendrik::relay_proxy {
namespace {
namespace json = boost::json;

// A well-formed attempt identifier: the 8 characters "attempt:" and then a 36-character UUID.
// Dropping the first 8, as one row below does, leaves a bare UUID, which is refused.
const std::string kAttempt = "attempt:0123abcd-89ab-cdef-0123-456789abcdef";

TEST(RelayLog, CorrelationTable) {
  struct Case {
    // The attempt header goes last in every accepted row, because the check below compares the
    // result with the last header's value.
    http::Headers headers;
    bool ok;
  };
  // 64 characters is the longest run identifier accepted; the row that adds one more expects a
  // refusal.
  std::string run64(64, 'r');
  // Header names match in any case, and so do the hex digits. A repeated run header is refused
  // even when both values agree. The row with braces has the right length and its hyphens in the
  // right places, so only a check of each character can refuse it.
  for (const Case& c : std::vector<Case>{
           {{{"X-Zendrik-Run-Id", "run_1-a"}, {"x-zendrik-attempt-id", kAttempt}}, true},
           {{{"x-zendrik-run-id", run64}, {"x-zendrik-attempt-id", kAttempt}}, true},
           {{{"x-zendrik-run-id", "r"},
             {"x-zendrik-attempt-id", "attempt:0123ABCD-89AB-CDEF-0123-456789ABCDEF"}},
            true},
           {{{"x-zendrik-run-id", run64 + "r"}, {"x-zendrik-attempt-id", kAttempt}}, false},
           {{{"x-zendrik-run-id", "run.1"}, {"x-zendrik-attempt-id", kAttempt}}, false},
           {{{"x-zendrik-run-id", ""}, {"x-zendrik-attempt-id", kAttempt}}, false},
           {{{"x-zendrik-run-id", "r"},
             {"x-zendrik-run-id", "r"},
             {"x-zendrik-attempt-id", kAttempt}},
            false},
           {{{"x-zendrik-run-id", "r"}}, false},
           {{{"x-zendrik-run-id", "r"}, {"x-zendrik-attempt-id", kAttempt.substr(8)}}, false},
           {{{"x-zendrik-run-id", "r"},
             {"x-zendrik-attempt-id", "attempt:{123abcd-89ab-cdef-0123-456789abcde}"}},
            false},
           {{{"x-zendrik-run-id", "r"},
             {"x-zendrik-attempt-id", "attempt:0123abcd_89ab-cdef-0123-456789abcdef"}},
            false},
       }) {
    auto pair = run_correlation(c.headers);
    EXPECT_EQ(pair.has_value(), c.ok) << c.headers[0].second << " " << c.headers.back().second;
    if (pair && c.ok) {
      // The value comes back as it was sent: the upper-case identifier is accepted without being
      // lowered.
      EXPECT_EQ(pair->second, c.headers.back().second);
    }
  }
}

TEST(RelayLog, IdentifiersAndPaths) {
  EXPECT_EQ(safe_identifier("gpt-4o:latest/x_1.2"), "gpt-4o:latest/x_1.2");
  // 256 characters is the limit. One more gives no identifier at all, not a shortened one.
  EXPECT_EQ(safe_identifier(std::string(256, 'm')), std::string(256, 'm'));
  EXPECT_EQ(safe_identifier(std::string(257, 'm')), std::nullopt);
  EXPECT_EQ(safe_identifier("two words"), std::nullopt);
  EXPECT_EQ(safe_identifier(""), std::nullopt);
  // Paths with and without the v1/ prefix fall into one class, so both spellings are logged alike.
  // A path outside the known classes becomes "other", which keeps the caller's text out of the
  // log.
  EXPECT_EQ(logged_path("chat/completions"), "v1/chat/completions");
  EXPECT_EQ(logged_path("v1/chat/completions"), "v1/chat/completions");
  EXPECT_EQ(logged_path("models"), "v1/models");
  EXPECT_EQ(logged_path("v1/responses"), "v1/responses");
  EXPECT_EQ(logged_path("v2/models"), "other");
  EXPECT_EQ(upstream_origin("https://h.example/api"), "https://h.example");
  // The default port is dropped and any other is kept, so both spellings of one upstream give the
  // same origin.
  EXPECT_EQ(upstream_origin("https://h.example:443/api"), "https://h.example");
  EXPECT_EQ(upstream_origin("https://127.0.0.1:8443"), "https://127.0.0.1:8443");
}

TEST(RelayLog, HeaderRequestId) {
  EXPECT_EQ(header_request_id({{"X-Request-Id", "req_1"}, {"request-id", "other"}}), "req_1");
  EXPECT_EQ(header_request_id({{"request-id", "req_2"}}), "req_2");
  // An unusable x-request-id ends the search: the valid request-id after it is not taken in its
  // place.
  EXPECT_EQ(header_request_id({{"x-request-id", "caf\xc3\xa9"}, {"request-id", "req_2"}}),
            std::nullopt);
  EXPECT_EQ(header_request_id({}), std::nullopt);
}

// Feeds the pieces in order to one observer and returns its fields as JSON with sorted keys, so
// tests can compare plain strings. Nothing tells the observer that the stream has ended, so a last
// line without a line feed stays uncounted.
std::string observed(const std::vector<std::string>& pieces) {
  StreamObserver observer;
  for (const auto& p : pieces) observer.feed(p);
  json::object fields;
  observer.add_fields(fields);
  return to_sorted_json(fields);
}

// Gives the body in a single piece, the reference that the split runs are compared with.
std::string observed(std::string_view body) {
  return observed(std::vector{std::string(body)});
}

TEST(RelayLog, ObserverTable) {
  struct Case {
    // `body` is the raw stream, and `fields` is the exact JSON expected, nulls included.
    std::string name, body, fields;
  };
  // The opening of a usage object in which both cache counts are null. Sorted keys put these two
  // first, so a row can append the remaining counts.
  const std::string null_usage =
      R"("usage":{"cache_write_tokens":null,"cached_input_tokens":null,)";
  // Usage from several events is merged field by field, keeping the larger value: 10 and 8 give 10
  // input tokens, 1 and 5 give 5 output tokens, with no adding up. A count must be whole and not
  // negative: 12.0 is read as 12, while 12.5 is passed over and output_tokens supplies the 3.
  for (
      const Case& c : std::vector<Case>{
          {"done only", "data: [DONE]\n",
           R"({"finish_reason":null,"provider_request_id":null,"saw_done":true,"sse_events":1,"usage":null,"usage_seen":false})"},
          {"usage merged by maximum",
           "data: {\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":1}}\n\n"
           "data: {\"usage\":{\"prompt_tokens\":8,\"completion_tokens\":5}}\n\n",
           R"({"finish_reason":null,"provider_request_id":null,"saw_done":false,"sse_events":2,)" +
               null_usage +
               R"("input_tokens":10,"output_tokens":5,"reasoning_tokens":null},"usage_seen":true})"},
          {"12.0 counts, 12.5 and -1 fall back",
           "data: {\"usage\":{\"prompt_tokens\":12.0,\"completion_tokens\":12.5,"
           "\"output_tokens\":3,\"input_tokens_details\":{\"cached_tokens\":-1}}}\n",
           R"({"finish_reason":null,"provider_request_id":null,"saw_done":false,"sse_events":1,)" +
               null_usage +
               R"("input_tokens":12,"output_tokens":3,"reasoning_tokens":null},"usage_seen":true})"},
          {"responses details",
           "data: {\"response\":{\"id\":\"resp_1\",\"usage\":{\"input_tokens_details\":"
           "{\"cached_tokens\":4},\"output_tokens_details\":{\"reasoning_tokens\":2}}}}\n",
           R"({"finish_reason":null,"provider_request_id":"resp_1","saw_done":false,"sse_events":1,"usage":{"cache_write_tokens":null,"cached_input_tokens":4,"input_tokens":null,"output_tokens":null,"reasoning_tokens":2},"usage_seen":true})"},
          {"null usage and non-text id do not fall back",
           "data: {\"id\":5,\"usage\":null,\"response\":{\"id\":\"r\",\"usage\":{}}}\n",
           R"({"finish_reason":null,"provider_request_id":null,"saw_done":false,"sse_events":1,"usage":null,"usage_seen":false})"},
          {"first id wins, last reason wins",
           "data: {\"id\":\"a\",\"choices\":[{\"finish_reason\":\"stop\"}]}\n"
           "data: {\"id\":\"b\",\"choices\":[{\"finish_reason\":\"length\"}]}\n",
           R"({"finish_reason":"length","provider_request_id":"a","saw_done":false,"sse_events":2,"usage":null,"usage_seen":false})"},
          {"an unusable later reason clears",
           "data: {\"choices\":[{\"finish_reason\":\"stop\"}]}\r\n"
           "data: {\"choices\":[{\"finish_reason\":\"not usable\"}]}\r\n",
           R"({"finish_reason":null,"provider_request_id":null,"saw_done":false,"sse_events":2,"usage":null,"usage_seen":false})"},
          {"only data lines at the first byte count; no final line feed",
           " data: {\"id\":\"x\"}\nevent: e\n: comment\ndata:[DONE]",
           R"({"finish_reason":null,"provider_request_id":null,"saw_done":false,"sse_events":0,"usage":null,"usage_seen":false})"},
          {"a whole JSON answer is no stream", R"({"id":"chatcmpl-1","usage":{"prompt_tokens":3}})",
           R"({"finish_reason":null,"provider_request_id":null,"saw_done":false,"sse_events":0,"usage":null,"usage_seen":false})"},
          {"an ill-formed byte before data: is no data line",
           "\xff"
           "data: {\"id\":\"x\"}\n",
           R"({"finish_reason":null,"provider_request_id":null,"saw_done":false,"sse_events":0,"usage":null,"usage_seen":false})"},
          {"payloads that are no object count and give nothing; blanks around one are trimmed",
           "data: [{\"id\":\"a\"}]\ndata: \"id\"\ndata: 7\ndata:\r\n"
           "data: \t {\"id\":\"b\"} \r\r\n",
           R"({"finish_reason":null,"provider_request_id":"b","saw_done":false,"sse_events":5,"usage":null,"usage_seen":false})"},
          {"ill-formed bytes in a payload are repaired before it is parsed",
           "data: {\"id\":\"a\xff\",\"usage\":{\"prompt_tokens\":3}}\n"
           "data: {\"id\":\"b\"}\n",
           R"({"finish_reason":null,"provider_request_id":"b","saw_done":false,"sse_events":2,)" +
               null_usage +
               R"("input_tokens":3,"output_tokens":null,"reasoning_tokens":null},"usage_seen":true})"},
      }) {
    // A top-level key hides the one under "response" even when its value is unusable, so
    // "usage":null leaves the usage unseen. Across events the first usable id stays, while the
    // finish reason follows the latest one given, and an unusable one resets it to null. The
    // repaired "a\xff" is no usable id, so the later "b" is taken.
    EXPECT_EQ(observed(c.body), c.fields) << c.name;
  }
}

TEST(RelayLog, ObserverKeepsOneBoundedLine) {
  // The id sits beyond the 64 KiB kept of an overlong line: not seen, whether
  // the line comes whole or cut into many chunks.
  std::string body = "data: {\"pad\":\"" + std::string(kObservedLineBytes, 'p') +
                     "\",\"id\":\"x\"}\ndata: {\"id\":\"y\"}\n";
  // The overlong line still counts as an event, hence 2, but its cut JSON yields no fields. The id
  // "y" shows that the observer picks up again after the line feed.
  const std::string fields =
      R"({"finish_reason":null,"provider_request_id":"y","saw_done":false,"sse_events":2,"usage":null,"usage_seen":false})";
  EXPECT_EQ(observed(body), fields);
  // The sizes cut the long line into many chunks, exactly at the limit, and a little past it.
  for (std::size_t size : {std::size_t{1000}, kObservedLineBytes, kObservedLineBytes + 7}) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < body.size(); at += size) chunks.push_back(body.substr(at, size));
    EXPECT_EQ(observed(chunks), fields) << "chunks of " << size;
  }
  // A line just short of the limit keeps its id, also when cut.
  std::string fits = "data: {\"id\":\"z\",\"pad\":\"";
  // The start is shorter than the limit; the padding fills the rest except for 2 bytes, kept for
  // the closing quote and brace. The line then fills the limit exactly, and the line feed is the
  // one byte beyond it.
  fits += std::string(kObservedLineBytes - fits.size() - 2, 'p') + "\"}\n";
  ASSERT_EQ(fits.size(), kObservedLineBytes + 1);
  const std::string kept =
      R"({"finish_reason":null,"provider_request_id":"z","saw_done":false,"sse_events":1,"usage":null,"usage_seen":false})";
  EXPECT_EQ(observed(fits), kept);
  // The cut after 10 bytes falls inside the key "id", so the observer has to join the two parts
  // before parsing.
  EXPECT_EQ(observed(std::vector{fits.substr(0, 10), fits.substr(10)}), kept);
}

TEST(RelayLog, AnySplitGivesTheSameFields) {
  // The body holds what a cut can break: a CRLF pair, a two-byte character, an ill-formed byte and
  // the [DONE] marker.
  std::string body =
      "data: "
      "{\"id\":\"chatcmpl-1\",\"choices\":[{\"delta\":{\"content\":\"caf\xc3\xa9\"}}]}\r\n\r\n"
      "data: {\"choices\":[{\"finish_reason\":\"tool_calls\"}],\"usage\":{\"prompt_tokens\":7,"
      "\"completion_tokens\":2,\"completion_tokens_details\":{\"reasoning_tokens\":1}}}\n\n"
      "data: {\"bad\xff\":1}\n"
      "data: [DONE]\n\n";
  std::string whole = observed(body);
  // The fixed seed makes every run cut the body at the same places, so a failing round can be
  // repeated.
  std::mt19937 random(15);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < body.size();) {
      // Every third round uses pieces of 1 to 3 bytes, which often split a character or a line
      // ending; the others use 1 to 40. The 1 added keeps a piece from being empty, which would
      // stall the loop.
      std::size_t n = 1 + random() % (round % 3 == 0 ? 3 : 40);
      pieces.push_back(body.substr(at, n));
      at += n;
    }
    ASSERT_EQ(observed(pieces), whole) << "round " << round;
  }
  // Equal results alone would also pass if nothing were observed. Four events are the four data
  // lines, the ill-formed one and [DONE] included; blank lines do not count.
  EXPECT_NE(whole.find("\"sse_events\":4"), std::string::npos) << whole;
}

// The keys are not in sorted order, so the expected line shows that the writer sorts them. `n`
// tells records apart.
json::object sample_record(int n) {
  return json::object{{"version", 2}, {"event", "started"}, {"transport_id", std::to_string(n)}};
}

// Returns an empty list when the file cannot be opened, so a log that was not written fails on its
// content or line count.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RelayLogFile, SortedLineModesAndNoLinkFollowed) {
  LogWriter log;
  test::TempDir dir;
  // Neither "a" nor "logs" exists yet, so the writer has to create both folders.
  auto file = dir.path() / "a" / "logs" / "relay-proxy.log";
  log.write_to(file, sample_record(1));
  EXPECT_EQ(lines_of(file),
            std::vector<std::string>{R"({"event":"started","transport_id":"1","version":2})"});
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask removes the file type and keeps the permission and special bits. Only the owner may
  // read or write the log.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A link planted at the file's name is neither followed nor replaced.
  auto planted = dir.path() / "planted";
  auto victim = dir.path() / "victim";
  // The target starts empty, so a single byte written through the link would show in its size.
  std::ofstream(victim) << "";
  std::filesystem::create_directories(planted);
  std::filesystem::create_symlink(victim, planted / "relay-proxy.log");
  log.write_to(planted / "relay-proxy.log", sample_record(2));
  EXPECT_EQ(std::filesystem::file_size(victim), 0u);
  EXPECT_TRUE(std::filesystem::is_symlink(planted / "relay-proxy.log"));
}

TEST(RelayLogFile, RotatesOnlyAboveTwoMebibytes) {
  LogWriter log;
  // A file of exactly the limit is still appended to; one byte more and it is moved aside before
  // the write.
  for (std::uintmax_t size : {kRotateAboveBytes, kRotateAboveBytes + 1}) {
    // A new folder for each size, so the rotated file of one round cannot be seen in another.
    test::TempDir dir;
    auto file = dir.path() / "relay-proxy.log";
    // Sets the size without writing the content, which reads as zero bytes.
    std::filesystem::resize_file(dir.write("relay-proxy.log", ""), size);
    log.write_to(file, sample_record(1));
    std::filesystem::path rotated = file;
    // `+=` joins the text without a separator, giving relay-proxy.log.1, where `/=` would name a
    // file inside a folder.
    rotated += ".1";
    if (size > kRotateAboveBytes) {
      // The old file keeps its full size under the new name, and the fresh one holds just the new
      // record.
      EXPECT_EQ(std::filesystem::file_size(rotated), size);
      EXPECT_EQ(lines_of(file).size(), 1u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(rotated));
      EXPECT_GT(std::filesystem::file_size(file), size);
    }
  }
}

TEST(RelayLogFile, ConcurrentWritersGiveWholeLines) {
  LogWriter log;
  test::TempDir dir;
  auto file = dir.path() / "relay-proxy.log";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop changes it while the threads run. The log and the path are
    // shared by reference, which the joins below make valid.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // With `i` below 50, steps of 1000 keep the identifiers of the 8 threads apart.
        json::object record = sample_record(t * 1000 + i);
        // Long records make a mixed-up write likely to show as broken JSON. All 400 come to about
        // 1.6 MB, under the rotation limit; many more or longer ones would rotate the file, and
        // the count below would miss lines.
        record["pad"] = std::string(4000, 'x');
        log.write_to(file, record);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 400u);
  std::set<std::string> ids;
  for (const auto& line : lines) {
    auto parsed = parse_json(line);
    ASSERT_TRUE(parsed.has_value()) << line.substr(0, 80);
    ids.insert(std::string(parsed->at("transport_id").get_string()));
  }
  // Together with the line count this proves that each record was written exactly once.
  EXPECT_EQ(ids.size(), 400u);
}

TEST(RelayLogFile, UncreatableFolderIsSilent) {
  LogWriter log;
  test::TempDir dir;
  auto blocker = dir.write("blocker", "not a folder");
  // A regular file stands where a folder is needed, so the path cannot be created. The writer must
  // give up quietly; an exception would fail the test.
  log.write_to(blocker / "logs" / "relay-proxy.log", sample_record(1));
  // The 12 bytes of "not a folder" are still there, so the blocker was neither replaced nor
  // appended to.
  EXPECT_EQ(std::filesystem::file_size(blocker), 12u);
}

}  // namespace
}  // namespace zendrik::relay_proxy
