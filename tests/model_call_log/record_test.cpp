// Which records the writer admits, and the exact line it writes for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/json.h"
#include "model_call_log/writer.h"
#include "record_samples.h"

namespace zendrik::model_call_log {
namespace {

using test::minimal_record;
using test::record_with;

// Joins n copies of a JSON text into an array: three times "t" with its quotes gives
// ["t","t","t"], and n = 0 gives []. The item is pasted as it is, so a string must bring its own
// quotes.
std::string repeated(const std::string& item, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return "[" + out + "]";
}

const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The same identifier with capital hex digits, used to show that both cases are admitted and that
// the letters are written back unchanged.
const std::string kUpperUuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// A fragment and not a whole object: it ends in a comma, so another member must follow. It
// supplies the failed status and the error code that a provider error needs beside it.
const std::string kFailed = R"("status":"failed","errorCode":"E1",)";
// A channel with traffic. Its times are in order and within the 50 ms duration of the minimal
// record, so it is valid wherever that record is the base.
const std::string kUsed = R"({"packets":1,"characters":1,"firstMs":5,"lastMs":9})";

// One row: changes is merged into the minimal record, and accepted says whether the result must
// pass. what only labels a failure.
struct Case {
  const char* what;
  std::string changes;
  bool accepted;
};

TEST(ModelCallRecord, AdmitsOnlyRecordsThatFollowEveryRule) {
  // The rows lean on the merge, so members they do not name keep their minimal values. With
  // "packets 0 with firstMs" the channel keeps its 0 packets and is refused for having times;
  // "lastMs after durationMs" uses 51 against the minimal 50. Limits come in pairs on either side,
  // such as 128 and 129 characters or 1,000,000 and 1,000,001 turns, so when a limit changes both
  // rows must move.
  const std::vector<Case> cases = {
      {"minimal", "{}", true},
      {"unlisted top-level key", R"({"extra":1})", false},
      {"unlisted channel key", R"({"channels":{"text":{"extra":null}}})", false},
      {"unlisted channels key", R"({"channels":{"audio":{"packets":0,"characters":0}}})", false},
      {"unlisted provider error key",
       "{" + kFailed + R"("providerError":{"source":"http","messageHint":"other","x":1}})", false},
      {"missing required key", R"({"modelId":"DELETE"})", false},
      {"version 2", R"({"version":2})", false},
      {"version 256", R"({"version":256})", false},
      {"runId of 128", R"({"runId":")" + std::string(128, 'r') + R"("})", true},
      {"runId of 129", R"({"runId":")" + std::string(129, 'r') + R"("})", false},
      {"runId with a space", R"({"runId":"run 1"})", false},
      {"runId empty", R"({"runId":""})", false},
      {"identifier punctuation", R"({"modelId":"org/model:v1.2_a-b"})", true},
      {"turnIndex 1,000,000", R"({"turnIndex":1000000})", true},
      {"turnIndex 1,000,001", R"({"turnIndex":1000001})", false},
      {"promptTokens 16,777,216", R"({"promptTokens":16777216})", true},
      {"promptTokens 16,777,217", R"({"promptTokens":16777217})", false},
      {"negative integer", R"({"startedAt":-1})", false},
      {"fraction", R"({"startedAt":1.5})", false},
      {"exponent", R"({"startedAt":1e3})", false},
      {"integer as text", R"({"turnIndex":"1"})", false},
      {"unknown phase", R"({"phase":"Work"})", false},
      {"unknown format", R"({"format":"anthropic"})", false},
      {"unknown finish reason", R"({"finishReason":"end"})", false},
      {"status Failed", R"({"status":"Failed","errorCode":"E1"})", false},
      {"errorCode of 65", R"({"errorCode":")" + std::string(65, 'e') + R"("})", false},
      {"null optional members", R"({"errorCode":null,"dialect":null,"attemptId":null})", true},
      {"mixed-case code and providerName",
       "{" + kFailed +
           R"("providerError":{"source":"http","messageHint":"other","code":"Bad_Request",)"
           R"("type":"RATE_LIMIT_ERROR","providerName":"OpenAI"}})",
       true},
      {"unknown provider code",
       "{" + kFailed + R"("providerError":{"source":"http","messageHint":"other","code":"nope"}})",
       false},
      {"providerError with status answer",
       R"({"status":"answer","errorCode":"E1","providerError":{"source":"http","messageHint":"other"}})",
       false},
      {"providerError without errorCode",
       R"({"status":"failed","providerError":{"source":"http","messageHint":"other"}})", false},
      {"HTTP status 399",
       "{" + kFailed + R"("providerError":{"source":"http","messageHint":"other","status":399}})",
       false},
      {"HTTP status 400",
       "{" + kFailed + R"("providerError":{"source":"http","messageHint":"other","status":400}})",
       true},
      {"HTTP status 599",
       "{" + kFailed + R"("providerError":{"source":"http","messageHint":"other","status":599}})",
       true},
      {"HTTP status 600",
       "{" + kFailed + R"("providerError":{"source":"http","messageHint":"other","status":600}})",
       false},
      {"bad trace id",
       "{" + kFailed + R"("providerError":{"source":"http","messageHint":"other","traceId":"x"}})",
       false},
      {"attemptId with upper-case hex", R"({"attemptId":"attempt:)" + kUpperUuid + R"("})", true},
      {"attemptId prefix Attempt:", R"({"attemptId":"Attempt:)" + kUuid + R"("})", false},
      {"attemptId without dashes",
       R"({"attemptId":"attempt:0f8fad5bxd9cb-469f-a165-70867728950e"})", false},
      {"packets 0 with firstMs", R"({"channels":{"text":{"firstMs":1,"lastMs":2}}})", false},
      {"firstMs null, lastMs set",
       R"({"channels":{"text":{"packets":1,"characters":1,"lastMs":2}}})", false},
      {"firstMs after lastMs",
       R"({"channels":{"text":{"packets":1,"characters":1,"firstMs":3,"lastMs":2}}})", false},
      {"lastMs after durationMs",
       R"({"channels":{"tools":{"packets":1,"characters":1,"firstMs":3,"lastMs":51}}})", false},
      {"all-empty channel written as nulls",
       R"({"channels":{"text":{"packets":0,"characters":0,"firstMs":null,"lastMs":null}}})", true},
      {"used channel", R"({"channels":{"reasoning":)" + kUsed + "}}", true},
      {"16 dialect notes", R"({"dialect":)" + repeated(R"("content_parts")", 16) + "}", true},
      {"17 dialect notes", R"({"dialect":)" + repeated(R"("content_parts")", 17) + "}", false},
      {"unknown dialect note", R"({"dialect":["odd"]})", false},
      {"128 tools",
       R"({"advertisedTools":)" + repeated('"' + std::string(64, 't') + '"', 128) + "}", true},
      {"129 tools", R"({"advertisedTools":)" + repeated(R"("t")", 129) + "}", false},
      {"tool name of 65", R"({"advertisedTools":[")" + std::string(65, 't') + R"("]})", false},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh minimal record, so no row sees the changes of another.
    const auto line = record_line(record_with(c.changes));
    // EXPECT lets the remaining rows run after a mismatch, so one run shows every row that
    // disagrees.
    EXPECT_EQ(line.has_value(), c.accepted) << c.what;
    if (!line) {
      // All refusals share one text, which does not say which rule was broken; the row's label is
      // the only hint in a failure.
      EXPECT_EQ(line.error(), "Invalid model diagnostics") << c.what;
    }
  }
  // Valid JSON that is not an object is refused as well, here a string and an array. These two
  // stand outside the table because its rows can only change members of an object.
  EXPECT_FALSE(record_line(boost::json::value("text")).has_value());
  EXPECT_FALSE(record_line(*parse_json("[1]")).has_value());
}

TEST(ModelCallRecord, SizeGateMeasuresTheCompactRendering) {
  // A JSON string renders as its characters plus two quotes.
  EXPECT_TRUE(within_size_gate(boost::json::value(std::string(16382, 'x'))));
  // The limit itself still passes: 16,382 characters plus two quotes are 16,384 bytes, while one
  // more character makes 16,385 and is refused.
  EXPECT_FALSE(within_size_gate(boost::json::value(std::string(16383, 'x'))));
  // Unlisted keys count too: a record padded past the gate is refused for
  // its size before its schema is looked at.
  EXPECT_FALSE(within_size_gate(record_with(R"({"pad":")" + std::string(16400, 'p') + "\"}")));
}

// The writer measures a received record against the size gate only when
// its line comes within 256 bytes of the gate: a record that passed the
// rules is longer than its line by its null members alone.
TEST(ModelCallRecord, AcceptedRecordsOutgrowTheirLinesOnlyByNullMembers) {
  // A tool name of the longest admitted length, 64 characters. With quotes it takes 66 bytes, so
  // 128 of them with commas and brackets come to 8,577 bytes, the largest share of the longest
  // record.
  const std::string tool = '"' + std::string(64, 't') + '"';
  const std::string note = R"("tool_id_empty_continuation")";
  // The largest unsigned 64-bit number, 20 digits. It serves as the start, the duration and both
  // channel times at once, which keeps the rule that first, last and duration do not decrease.
  const std::string big = "18446744073709551615";
  // When a rule is loosened, for instance by a longer name, a higher limit or a new optional
  // member, these texts have to grow with it. Otherwise the bound of 256 bytes is no longer tested
  // at its extremes.
  const std::vector<std::string> cases = {
      // the longest record the rules admit
      R"({"runId":")" + std::string(128, 'r') + R"(","modelId":")" + std::string(128, 'm') +
          R"(","turnIndex":1000000,"promptTokens":16777216,"startedAt":)" + big +
          R"(,"durationMs":)" + big + R"(,"advertisedTools":)" + repeated(tool, 128) +
          R"(,"dialect":)" + repeated(note, 16) + R"(,"status":"failed","errorCode":")" +
          std::string(64, 'e') + R"(","finishReason":"tool_calls","attemptId":"attempt:)" + kUuid +
          R"(","providerError":{"source":"stream","messageHint":"reasoning_parameter",)"
          R"("status":599,"code":"model_capability_unsupported",)"
          R"("type":"model_capability_unsupported","traceId":")" +
          kUuid +
          R"(","reason":"unsupportedParameter","providerName":"deepinfra"},)"
          R"("channels":{"text":{"packets":33554432,"characters":33554432,"firstMs":)" +
          big + R"(,"lastMs":)" + big + "}}}",
      // the most null members beside a provider error
      "{" + kFailed +
          R"("dialect":null,"attemptId":null,"providerError":{"source":"http",)"
          R"("messageHint":"other","status":null,"code":null,"type":null,"traceId":null,)"
          R"("reason":null,"providerName":null}})",
      // the most null members without one
      R"({"dialect":null,"attemptId":null,"providerError":null,"errorCode":null})",
  };
  for (const std::string& changes : cases) {
    const auto record = record_with(changes);
    const auto line = record_line(record);
    // ASSERT, because the line is dereferenced below; a case that the rules refuse would leave
    // nothing to measure.
    ASSERT_TRUE(line.has_value()) << changes;
    // Measures the record as received, in compact form, with the null members that the line may
    // leave out. A null dialect alone, with its key and comma, adds 15 bytes.
    const std::size_t received = to_json(record).size();
    // The received text may be shorter than the line, since the line also writes nulls that the
    // record lacked, such as the channel times. Only the other direction is bounded.
    EXPECT_LE(received, line->size() + 256) << changes;
    // Together with the check above this gives received <= line + 256 <= gate, so even the longest
    // of these records fits the gate. If it fails, the shortcut of skipping the measurement no
    // longer covers such records.
    EXPECT_LE(line->size() + 256, kMaxRecordBytes) << changes;
  }
}

TEST(ModelCallRecord, LinesFollowTheFixedKeyOrder) {
  // The minimal record gives only packets and characters for each channel; the line adds both
  // times as null.
  const std::string channels_empty =
      R"("channels":{"text":{"packets":0,"characters":0,"firstMs":null,"lastMs":null},)"
      R"("reasoning":{"packets":0,"characters":0,"firstMs":null,"lastMs":null},)"
      R"("tools":{"packets":0,"characters":0,"firstMs":null,"lastMs":null}})";
  // Compared as a whole text, so key order, spacing and nulls all count. A missing errorCode is
  // written as null, while a missing dialect, providerError or attemptId does not appear at all.
  EXPECT_EQ(*record_line(minimal_record()),
            R"({"version":1,"runId":"run-1","turnIndex":0,"phase":"work","format":"compatible",)"
            R"("modelId":"m","promptTokens":10,"advertisedTools":[],"startedAt":1000,)"
            R"("durationMs":50,)" +
                channels_empty + R"(,"finishReason":"none","status":"started","errorCode":null})");

  // Every optional member, given in a scrambled order, comes out in the
  // fixed order with the letter case it came with.
  const auto full = record_with(
      R"({"attemptId":"attempt:)" + kUpperUuid +
      R"(","providerError":{"providerName":"OpenAI","reason":"noProvidersForModel","traceId":")" +
      kUuid +
      R"(","type":"Server_Error","code":"BAD_REQUEST","status":502,"messageHint":"context_limit",)"
      R"("source":"stream"},"dialect":["reasoning_ignored","content_parts"],"errorCode":"E.1",)"
      R"("status":"failed","finishReason":"other","advertisedTools":["read","write"],)"
      R"("channels":{"tools":)" +
      kUsed + R"(}})");
  // Keys are put in order but values are not touched: the dialect list keeps reasoning_ignored
  // before content_parts, as given. The text and reasoning channels come from the minimal record,
  // since the changes name only tools.
  EXPECT_EQ(*record_line(full),
            R"({"version":1,"runId":"run-1","turnIndex":0,"phase":"work","format":"compatible",)"
            R"("modelId":"m","promptTokens":10,"advertisedTools":["read","write"],)"
            R"("startedAt":1000,"durationMs":50,"channels":{)"
            R"("text":{"packets":0,"characters":0,"firstMs":null,"lastMs":null},)"
            R"("reasoning":{"packets":0,"characters":0,"firstMs":null,"lastMs":null},)"
            R"("tools":{"packets":1,"characters":1,"firstMs":5,"lastMs":9}},)"
            R"("finishReason":"other","status":"failed","errorCode":"E.1",)"
            R"("dialect":["reasoning_ignored","content_parts"],)"
            R"("providerError":{"source":"stream","messageHint":"context_limit","status":502,)"
            R"("code":"BAD_REQUEST","type":"Server_Error","traceId":")" +
                kUuid +
                R"(","reason":"noProvidersForModel","providerName":"OpenAI"},)"
                R"("attemptId":"attempt:)" +
                kUpperUuid + R"("})");

  // An empty dialect list is written; a null one is left out.
  EXPECT_NE(
      record_line(record_with(R"({"dialect":[]})"))->find(R"("errorCode":null,"dialect":[]})"),
      std::string::npos);
  // The search covers the whole line, so the key itself must be gone and not merely hold a null,
  // unlike errorCode.
  EXPECT_EQ(record_line(record_with(R"({"dialect":null})"))->find("dialect"), std::string::npos);
}

}  // namespace
}  // namespace zendrik::model_call_log
