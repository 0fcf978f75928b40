// The payload gate as one table of (payload, expected refusal) with the
// exact texts the interface sees; "" means the payload passes.
#include <gtest/gtest.h>

#include <boost/json/array.hpp>

#include "agent_kernel/validate.h"
#include "kernel_samples.h"
#include "lib/json.h"

namespace zendrik::agent_kernel {
namespace {

namespace json = boost::json;
using test::drop;
using test::js;
using test::sample;
using test::with;

// Builds a string of exactly unit.size() * times bytes, or an empty one for zero times. The count
// is of units, not bytes, so for a multi-byte character the caller must work out which measure a
// limit uses: 16'384 copies of kAstral are 65'536 bytes but 32'768 UTF-16 units.
std::string rep(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Folds the outcome into one string so a table row can hold either verdict. error() is read only
// when the outcome tests false. A refusal with an empty text would look like a pass here, so
// refusal texts have to be non-empty for these tests to mean anything.
std::string refusal_of(const json::value& payload) {
  const auto outcome = validate(payload);
  return outcome ? "" : outcome.error();
}

// U+0085 and U+009F lie in the C1 control range U+0080 to U+009F, and U+009F is its last
// character. In UTF-8 each takes two bytes, so a check for single bytes below 0x20 would not see
// them.
constexpr std::string_view kU0085 = "\xC2\x85";
constexpr std::string_view kU009F = "\xC2\x9F";
// The first character past the C1 range, a no-break space. It has two roles below: accepted
// between letters in an identifier, yet counted as blank when a text holds nothing else.
constexpr std::string_view kU00A0 = "\xC2\xA0";
// One code point, four UTF-8 bytes and two UTF-16 units. It tells a limit in UTF-16 units apart
// from one in code points or bytes.
constexpr std::string_view kAstral = "\xF0\x9F\x98\x80";  // U+1F600
// Two UTF-8 bytes but a single UTF-16 unit, so a limit in bytes would trip at half the count that
// a limit in units allows.
constexpr std::string_view kCyrillic = "\xD1\x8F";        // U+044F
// 2^53 - 1, the top of the range in which a double holds integers without gaps. The unsigned
// 64-bit type lets kSafeMax + 1 reach the payload as an exact integer, so the rows using it are
// refused for their value and not for their number kind.
constexpr std::uint64_t kSafeMax = 9'007'199'254'740'991ULL;
// 32 times "ab" gives the 64 lower case hex digits used as a passing configDigest.
const std::string kHex64 = rep("ab", 32);

// Serves both messages and tools. The ids t0, t1 and so on are distinct, so a list that is refused
// at 513 items is refused for its length and not for a repeated id.
json::array objects(std::size_t n) {
  json::array items;
  for (std::size_t i = 0; i < n; ++i)
    items.push_back(json::object{{"id", "t" + std::to_string(i)}});
  return items;
}

// Ids differ but the path is the same in each item. The rows that expect a pass with several items
// therefore also depend on shared paths being allowed.
json::array source_paths(std::size_t n) {
  json::array items;
  for (std::size_t i = 0; i < n; ++i)
    items.push_back(json::object{{"id", "s" + std::to_string(i)}, {"path", "/p"}});
  return items;
}

// A source that was found, so it carries dev and ino and no error. dev comes in as a JSON value so
// that a row can pass an integer at or beyond the 2^53 edge with its kind intact.
json::value descriptor(std::string_view id, std::string_view kind, json::value dev) {
  return json::object{{"id", id},     {"path", "/a"},          {"requestedPath", "/a"},
                      {"kind", kind}, {"status", "available"}, {"dev", dev},
                      {"ino", 1}};
}

// The counterpart of descriptor() for a source that could not be read: error takes the place of
// dev and ino, and kind is "unknown". The id is fixed to "e", so two of these, or one beside
// descriptor("e", ...), would clash as duplicates.
json::value unavailable(std::string_view message) {
  return json::object{{"id", "e"},
                      {"path", "/a"},
                      {"requestedPath", "/a"},
                      {"kind", "unknown"},
                      {"status", "unavailable"},
                      {"error", json::object{{"code", "gone_1"}, {"message", message}}}};
}

// entries is typed as an array and not as a plain value because callers write {} for no entries:
// as json::array that is an empty list, while a default json::value would be null. A null
// workspace is accepted, as the rows on error length show.
json::value sources(json::value workspace, json::array entries) {
  return json::object{{"version", 1}, {"workspace", workspace}, {"entries", entries}};
}

// Lists the five counters and leaves the ones not under test null instead of dropping them. A null
// counter passes in a history record, whereas the attempt report row with only two counters
// present is refused.
json::value usage(json::value tokens) {
  return json::object{{"inputTokens", tokens},
                      {"outputTokens", nullptr},
                      {"cachedInputTokens", nullptr},
                      {"reasoningTokens", nullptr},
                      {"cacheWriteTokens", nullptr}};
}

// Adds costRub as a sixth key on top of null counters, so the verdict depends on the cost and on
// the currency given to record().
json::value usage_with_cost(json::value cost) {
  auto u = usage(nullptr);
  u.as_object()["costRub"] = cost;
  return u;
}

// Edits only the sample's batch object, so the change names are relative to the batch, as in
// "readOperations". The caller then puts the result back under "batch" through with().
json::value batch_with(std::initializer_list<test::Change> changes) {
  return test::edit(sample("ReconcileHistory")["batch"].as_object(), changes);
}

// Returns the whole records array with one entry, ready to be the value of "records". Currency and
// usage are passed together because the cost rule ties one to the other.
json::value record(json::value currency, json::value use) {
  return json::array{json::object{
      {"generationId", "g-1"}, {"requestId", nullptr}, {"currency", currency}, {"usage", use}}};
}

// Budgets are written as JSON text so that a number keeps the kind its spelling gives it. The row
// with version 2.0 needs this: it is equal to 2 in value but is not an integer.
json::value budget(std::string_view text) {
  return js(text);
}

// A version 2 budget left open on purpose, without its closing brace. Each use must finish it,
// either with "}" or with a spendRub member and the brace, or the text does not parse.
const std::string kV2 =
    R"({"version":2,"profile":"normal-v2","modelRequests":1,"httpAttempts":1,"activeMs":1,)"
    R"("totalTokens":1)";

// One row of a table. The name appears only in the failure message, so it should be distinct
// enough to find the row. expected is compared in full, so a reworded refusal fails the row too.
struct Case {
  std::string name;
  json::value payload;
  std::string expected;
};

// Most rows take a command's sample, which passes on its own, and change one thing, so the verdict
// can be put down to that change. Rows with two faults fix the order of the checks: the expected
// text names the one that must be reported first. The whole table is built before the first row is
// checked, so an exception while building a payload stops the test before it compares anything.
std::vector<Case> cases() {
  std::vector<Case> c;
  // Takes its arguments by value and moves them into the row, which spares a second copy of the
  // larger strings. It holds c by reference and is used only inside this function.
  auto add = [&](std::string name, json::value payload, std::string expected) {
    c.push_back({std::move(name), std::move(payload), std::move(expected)});
  };
  // Names, objects, keys.
  add("not an object", json::array{}, "Invalid kernel command");
  // From here to the row without a command, an unknown name, wrong case, wrong kind and absent key
  // give the same text as a payload that is no object at all.
  add("Attach", with("List", {{"command", "Attach"}}), "Invalid kernel command");
  add("Shutdown", with("List", {{"command", "Shutdown"}}), "Invalid kernel command");
  add("lower case list", with("List", {{"command", "list"}}), "Invalid kernel command");
  add("command not a string", with("List", {{"command", 1}}), "Invalid kernel command");
  add("no command", with("List", {{"command", drop()}}), "Invalid kernel command");
  // The command is known but the key is not in its set, which gives a different text from an
  // unknown command.
  add("List apiKey", with("List", {{"apiKey", "k"}}), "Invalid kernel command fields");
  // chatId is an allowed key of List, but its value is not examined, so even an array passes. The
  // size test at the end relies on this to grow the payload through chatId.
  add("List chatId any value", with("List", {{"chatId", json::array{1}}}), "");
  // Key sets belong to one command. offset is fine on History and JobOutput but is refused on
  // Jobs.
  add("Jobs offset is not a Jobs key", with("Jobs", {{"offset", 1}}),
      "Invalid kernel command fields");
  add("ResultStorage runId", with("ResultStorage", {{"runId", "r"}}),
      "Invalid kernel command fields");

  // Identifiers: 256/257 bytes (trailing blanks count), blanks, controls.
  add("runId 256", with("Pause", {{"runId", rep("a", 256)}}), "");
  add("runId 257", with("Pause", {{"runId", rep("a", 257)}}), "Kernel run identity is required");
  add("runId 256 with blanks", with("Pause", {{"runId", "a" + rep(" ", 255)}}), "");
  // 1 + 256 = 257 bytes, though only one of them is not blank. The length is taken before any
  // trimming; otherwise this would count as one byte and pass.
  add("runId 257 with blanks", with("Pause", {{"runId", "a" + rep(" ", 256)}}),
      "Kernel run identity is required");
  add("runId blank", with("Pause", {{"runId", " "}}), "Kernel run identity is required");
  // Blanks around an identifier are no fault as long as something else remains.
  add("runId padded", with("Pause", {{"runId", "  a  "}}), "");
  // U+3000 is a wide space of three UTF-8 bytes, so the blank test has to know Unicode spaces and
  // not just the ASCII ones.
  add("runId U+3000 only", with("Pause", {{"runId", "\xE3\x80\x80"}}),
      "Kernel run identity is required");
  // A tab is a control character and is refused even between letters, where the no-break space a
  // few rows down is accepted.
  add("runId tab", with("Pause", {{"runId", "a\tb"}}), "Kernel run identity is required");
  add("runId U+0085", with("Pause", {{"runId", "a" + std::string(kU0085) + "b"}}),
      "Kernel run identity is required");
  add("runId U+009F", with("Pause", {{"runId", "a" + std::string(kU009F) + "b"}}),
      "Kernel run identity is required");
  add("runId U+00A0", with("Pause", {{"runId", "a" + std::string(kU00A0) + "b"}}), "");
  // U+0085 is both a control and a Unicode space. If the value were trimmed before the control
  // check, only "a" would be left and the row would pass, so the check must see the value as sent.
  add("runId trailing U+0085", with("Pause", {{"runId", "a" + std::string(kU0085)}}),
      "Kernel run identity is required");
  add("runId number", with("Pause", {{"runId", 1}}), "Kernel run identity is required");
  add("runId missing", with("Pause", {{"runId", drop()}}), "Kernel run identity is required");

  // Texts: UTF-16 length, blanks, NUL.
  add("steer 32768 BMP", with("Steer", {{"text", rep(kCyrillic, 32'768)}}), "");
  add("steer 32769 BMP", with("Steer", {{"text", rep(kCyrillic, 32'769)}}),
      "A bounded human task update and identity are required");
  // 16'384 characters of two units each also make 32'768. One more character gives 32'770 units
  // and is refused, although a count of code points would find only 16'385.
  add("steer 16384 astral", with("Steer", {{"text", rep(kAstral, 16'384)}}), "");
  add("steer 16385 astral", with("Steer", {{"text", rep(kAstral, 16'385)}}),
      "A bounded human task update and identity are required");
  // A space and a no-break space: neither counts as content.
  add("steer blank", with("Steer", {{"text", " \xC2\xA0"}}),
      "A bounded human task update and identity are required");
  // Steer reports a bad inputId with the same text as a bad task text, while a bad runId has a
  // text of its own.
  add("steer bad inputId", with("Steer", {{"inputId", ""}}),
      "A bounded human task update and identity are required");
  add("answer 16000", with("Answer", {{"answer", rep("x", 16'000)}}), "");
  add("answer 16001", with("Answer", {{"answer", rep("x", 16'001)}}),
      "A valid question identity and user answer are required");
  // The explicit length 3 is needed. Built from the literal alone, the string would end at the NUL
  // and hold just "a", which is not the case meant here.
  add("answer NUL", with("Answer", {{"answer", std::string("a\0b", 3)}}),
      "A valid question identity and user answer are required");
  // Both fields are empty, so the expected text shows that the run identity is checked before the
  // answer.
  add("answer run first", with("Answer", {{"runId", ""}, {"answer", ""}}),
      "Kernel run identity is required");

  // Integers: bounds, kinds.
  add("History limit 128", with("History", {{"limit", 128}}), "");
  add("History limit 129", with("History", {{"limit", 129}}), "Invalid journal page");
  add("History limit 0", with("History", {{"limit", 0}}), "Invalid journal page");
  // 10 would be within range, but 10.0 is stored as a double. The check is on the number kind, so
  // a whole value is not enough.
  add("History limit 10.0", with("History", {{"limit", 10.0}}), "Invalid journal page");
  // 1e2 equals 100, also within range. A number with an exponent parses as a double, so it is
  // refused like 10.0.
  add("History limit 1e2", with("History", {{"limit", js("1e2")}}), "Invalid journal page");
  add("History limit -1", with("History", {{"limit", -1}}), "Invalid journal page");
  add("History kind", with("History", {{"kind", "turn"}}), "Invalid journal page");
  // Offsets have a much wider range than limits: the largest safe integer passes and the one after
  // it is refused.
  add("History offset 2^53-1", with("History", {{"offset", kSafeMax}}), "");
  add("History offset 2^53", with("History", {{"offset", kSafeMax + 1}}), "Invalid journal page");
  add("Attempts limit 129", with("Attempts", {{"limit", 129}}), "Invalid attempt page");
  // Job output has its own limit of 65'536, not the 128 that applies to journal pages.
  add("JobOutput limit 65536", with("JobOutput", {{"limit", 65'536}}), "");
  add("JobOutput limit 65537", with("JobOutput", {{"limit", 65'537}}),
      "Invalid scoped job command");
  add("JobOutput offset 2^53-1", with("JobOutput", {{"offset", kSafeMax}}), "");
  add("JobOutput offset 2^53", with("JobOutput", {{"offset", kSafeMax + 1}}),
      "Invalid scoped job command");
  add("CancelJob jobId", with("CancelJob", {{"jobId", drop()}}), "Invalid scoped job command");
  // The scoped job commands use one text for any bad identity. An empty runId here does not give
  // the "Kernel run identity is required" that Pause gives.
  add("IncreaseJobQuota runId", with("IncreaseJobQuota", {{"runId", ""}}),
      "Invalid scoped job command");
  // Zero is a valid estimate but not a valid maxOutputTokens, as the row further down shows. The
  // two fields must not share a lower bound.
  add("estimate 0", with("BeginAttempt", {{"estimatedInputTokens", 0}}), "");
  // 1'048'577 is 2^20 + 1. For maxOutputTokens, 2^20 itself is shown to pass.
  add("estimate 1048577", with("BeginAttempt", {{"estimatedInputTokens", 1'048'577}}),
      "Attempt estimate is required");
  add("estimate missing", with("BeginAttempt", {{"estimatedInputTokens", drop()}}),
      "Attempt estimate is required");
  add("maxOutputTokens 0", with("BeginAttempt", {{"maxOutputTokens", 0}}),
      "Invalid output reservation");
  add("maxOutputTokens 1048576", with("BeginAttempt", {{"maxOutputTokens", 1'048'576}}), "");
  // The scale accepts an integer as well as a fraction, unlike the limits above, which accept
  // integers only. 16 is the upper bound: 16.5 is refused, so the comparison must not drop the
  // fraction.
  add("scale 16", with("BeginAttempt", {{"contextEstimateScale", 16}}), "");
  add("scale 1.5", with("BeginAttempt", {{"contextEstimateScale", 1.5}}), "");
  add("scale 16.5", with("BeginAttempt", {{"contextEstimateScale", 16.5}}),
      "Invalid context estimate scale");
  add("scale 0.5", with("BeginAttempt", {{"contextEstimateScale", 0.5}}),
      "Invalid context estimate scale");
  // An explicit null is refused and is not taken as a request for a default scale.
  add("scale null", with("BeginAttempt", {{"contextEstimateScale", nullptr}}),
      "Invalid context estimate scale");
  // Attempt ids have a narrower alphabet than provider ids: the slash refused here passes in
  // "gen:1/a" in the reports section.
  add("attemptId with slash", with("BeginAttempt", {{"attemptId", "a/b"}}),
      "Attempt identity is required");
  add("httpAllowance 9", with("BeginAuxiliary", {{"httpAllowance", 9}}), "");
  add("httpAllowance 10", with("BeginAuxiliary", {{"httpAllowance", 10}}),
      "Invalid auxiliary admission");
  // Categories are compared as whole words, so the beginning of one does not match.
  add("category prefix", with("BeginAuxiliary", {{"category", "prob"}}),
      "Invalid auxiliary admission");
  // For this command runId is an allowed key whose value is not checked, much like chatId on List.
  // A number passes.
  add("BeginAuxiliary runId any", with("BeginAuxiliary", {{"runId", 5}}), "");

  // Identity order: executor before work; run first.
  add("executor before work", with("Claim", {{"executorId", ""}, {"workId", ""}}),
      "Kernel executor identity is required");
  add("work identity", with("Claim", {{"workId", ""}}), "Kernel work identity is required");
  add("Recover executor", with("Recover", {{"executorId", 1}}),
      "Kernel executor identity is required");
  // Also two faults: uiAvailable is checked before the executor identity. The string "yes" does
  // not stand in for a boolean.
  add("Work uiAvailable text", with("Work", {{"uiAvailable", "yes"}, {"executorId", ""}}),
      "Invalid UI availability");
  add("Work no executor", with("Work", {{"executorId", drop()}}),
      "Kernel executor identity is required");
  add("Complete no result", with("Complete", {{"result", drop()}}),
      "Kernel completion is required");
  add("PermitWork permit 256", with("PermitWork", {{"permit", rep("p", 256)}}), "");
  add("PermitWork permit 257", with("PermitWork", {{"permit", rep("p", 257)}}),
      "Invalid work permission");
  // allowed has no default. Leaving it out is refused with the same text as a bad permit.
  add("PermitWork allowed missing", with("PermitWork", {{"allowed", drop()}}),
      "Invalid work permission");
  add("PinResults pinned text", with("PinResults", {{"pinned", "true"}}),
      "Invalid result retention policy");
  add("UndoFiles checkpoint", with("UndoFiles", {{"checkpointId", ""}}),
      "File checkpoint and chat identity are required");
  add("ExportResearch chat", with("ExportResearch", {{"chatId", drop()}}),
      "Research chat identity is required");
  // 64 characters, all hex digits, so the length is right and only the upper case is at fault.
  add("VerifyResearch upper hex", with("VerifyResearch", {{"packageId", rep("AB", 32)}}),
      "Research package identity is required");
  add("ReconcileEffect op", with("ReconcileEffect", {{"operationId", " "}}),
      "Invalid effect reconciliation identity");
  add("Resume interruption", with("Resume", {{"interruptionId", drop()}}),
      "Kernel interruption identity is required");

  // Budgets.
  const std::string bad = "Invalid execution budget";
  // Version 1 must name its limits but may set them to null. Leaving activeMs out altogether is
  // refused a few rows down, so null and absent are different.
  add("budget v1",
      with("Resume",
           {{"executionBudget", budget(R"({"version":1,"modelRequests":null,"activeMs":null})")}}),
      "");
  // profile is a version 2 key. Each version has its own key set, and a key from the other one is
  // refused.
  add("budget v1 profile",
      with("Resume",
           {{"executionBudget",
             budget(R"({"version":1,"profile":"long-v1","modelRequests":1,"activeMs":1})")}}),
      bad);
  // The value is null, yet the budget is refused: it is the presence of the key that counts in
  // version 1.
  add("budget v1 totalTokens null",
      with("Resume",
           {{"executionBudget",
             budget(R"({"version":1,"totalTokens":null,"modelRequests":1,"activeMs":1})")}}),
      bad);
  add("budget v1 no activeMs",
      with("Resume", {{"executionBudget", budget(R"({"version":1,"modelRequests":1})")}}), bad);
  add("budget v2", with("Resume", {{"executionBudget", budget(kV2 + "}")}}), "");
  // The same members as kV2, which passes, except for the profile, so the name must come from a
  // fixed set.
  add("budget v2 profile",
      with(
          "Resume",
          {{"executionBudget",
            budget(
                R"({"version":2,"profile":"fast","modelRequests":1,"httpAttempts":1,"activeMs":1,"totalTokens":1})")}}),
      bad);
  add("budget v2 httpAttempts 0",
      with(
          "Resume",
          {{"executionBudget",
            budget(
                R"({"version":2,"profile":"long-v1","modelRequests":1,"httpAttempts":0,"activeMs":1,"totalTokens":1})")}}),
      bad);
  add("budget v2 modelRequests 0",
      with(
          "Resume",
          {{"executionBudget",
            budget(
                R"({"version":2,"profile":"long-v1","modelRequests":0,"httpAttempts":1,"activeMs":1,"totalTokens":1})")}}),
      bad);
  // spendRub may be absent or null, but zero is refused. A check that treats 0 and null alike
  // would get one of these rows wrong.
  add("budget spendRub 0", with("Resume", {{"executionBudget", budget(kV2 + R"(,"spendRub":0})")}}),
      bad);
  add("budget spendRub 1e9",
      with("Resume", {{"executionBudget", budget(kV2 + R"(,"spendRub":1000000000})")}}), "");
  // Half a unit over the maximum of 1e9. Converting to an integer before comparing would give
  // exactly 1e9 and let it pass.
  add("budget spendRub 1e9+0.5",
      with("Resume", {{"executionBudget", budget(kV2 + R"(,"spendRub":1000000000.5})")}}), bad);
  add("budget spendRub null",
      with("Resume", {{"executionBudget", budget(kV2 + R"(,"spendRub":null})")}}), "");
  // 30 * 24 * 3600 * 1000 = 2'592'000'000 ms. This is more than a signed 32-bit integer can hold
  // (2'147'483'647), so the value needs a wider type all the way through.
  add("budget activeMs 30 days",
      with("Resume", {{"executionBudget",
                       budget(R"({"version":1,"modelRequests":1,"activeMs":2592000000})")}}),
      "");
  add("budget activeMs 30 days + 1",
      with("Resume", {{"executionBudget",
                       budget(R"({"version":1,"modelRequests":1,"activeMs":2592000001})")}}),
      bad);
  add("budget unknown key",
      with("Resume", {{"executionBudget",
                       budget(R"({"version":1,"modelRequests":1,"activeMs":1,"apiKey":"k"})")}}),
      bad);
  // Equal to 2 in value but stored as a double. The version must be an integer, not merely compare
  // equal to one.
  add("budget version 2.0",
      with(
          "Resume",
          {{"executionBudget",
            budget(
                R"({"version":2.0,"profile":"long-v1","modelRequests":1,"httpAttempts":1,"activeMs":1,"totalTokens":1})")}}),
      bad);

  // Explicit source paths (Answer).
  const std::string paths_bad = "Invalid explicit source paths";
  // Sixteen items are the maximum. Their ids differ and their paths do not, so this also passes
  // only while paths may repeat.
  add("paths 16", with("Answer", {{"sourcePaths", source_paths(16)}}), "");
  add("paths 17", with("Answer", {{"sourcePaths", source_paths(17)}}), paths_bad);
  // Uniqueness is by id: the paths differ and the list is still refused. The next row turns this
  // round, with different ids and one path, and passes.
  add("paths duplicate id",
      with("Answer", {{"sourcePaths", js(R"([{"id":"a","path":"/x"},{"id":"a","path":"/y"}])")}}),
      paths_bad);
  add("paths shared path",
      with("Answer", {{"sourcePaths", js(R"([{"id":"a","path":"/x"},{"id":"b","path":"/x"}])")}}),
      "");
  add("paths id 65",
      with("Answer",
           {{"sourcePaths", json::array{json::object{{"id", rep("i", 65)}, {"path", "/x"}}}}}),
      paths_bad);
  add("paths id dot", with("Answer", {{"sourcePaths", js(R"([{"id":"a.b","path":"/x"}])")}}),
      paths_bad);
  // The id "workspace" is reserved. The comparison is case-sensitive, so "Workspace" in the next
  // row is an ordinary id.
  add("paths workspace",
      with("Answer", {{"sourcePaths", js(R"([{"id":"workspace","path":"/x"}])")}}), paths_bad);
  add("paths Workspace",
      with("Answer", {{"sourcePaths", js(R"([{"id":"Workspace","path":"/x"}])")}}), "");
  add("path relative", with("Answer", {{"sourcePaths", js(R"([{"id":"a","path":"x/y"}])")}}),
      paths_bad);
  add("path dotdot", with("Answer", {{"sourcePaths", js(R"([{"id":"a","path":"/x/../y"}])")}}),
      paths_bad);
  add("path backslash dotdot",
      with("Answer", {{"sourcePaths", js(R"([{"id":"a","path":"/x\\..\\y"}])")}}), paths_bad);
  add("path trailing dotdot",
      with("Answer", {{"sourcePaths", js(R"([{"id":"a","path":"/x/.."}])")}}), paths_bad);
  // The segment starts with two dots but is not equal to "..". Searching the path for "/.." would
  // refuse this one wrongly, so whole segments have to be compared.
  add("path ..b", with("Answer", {{"sourcePaths", js(R"([{"id":"a","path":"/x/..b"}])")}}), "");
  add("path DEL", with("Answer", {{"sourcePaths", js(R"([{"id":"a","path":"/x\u007f"}])")}}),
      paths_bad);
  // The leading slash counts: 1 + 4095 = 4096 is the longest path, and 4097 in the next row is
  // refused.
  add("path 4096",
      with("Answer", {{"sourcePaths",
                       json::array{json::object{{"id", "a"}, {"path", "/" + rep("p", 4095)}}}}}),
      "");
  add("path 4097",
      with("Answer", {{"sourcePaths",
                       json::array{json::object{{"id", "a"}, {"path", "/" + rep("p", 4096)}}}}}),
      paths_bad);
  add("path extra key",
      with("Answer", {{"sourcePaths", js(R"([{"id":"a","path":"/x","kind":"file"}])")}}),
      paths_bad);

  // History batches (ReconcileHistory), with the RUB rule.
  const std::string history_bad = "Invalid content-free history metadata";
  add("batch readOperations 36",
      with("ReconcileHistory", {{"batch", batch_with({{"readOperations", 36}})}}), "");
  add("batch readOperations 37",
      with("ReconcileHistory", {{"batch", batch_with({{"readOperations", 37}})}}), history_bad);
  // A known-sounding word is not enough: the status must be one the batch accepts, and this is
  // not.
  add("batch status completed",
      with("ReconcileHistory", {{"batch", batch_with({{"status", "completed"}})}}), history_bad);
  add("batch profile 8192",
      with("ReconcileHistory", {{"batch", batch_with({{"profile", rep("p", 8192)}})}}), "");
  add("batch profile 8193",
      with("ReconcileHistory", {{"batch", batch_with({{"profile", rep("p", 8193)}})}}),
      history_bad);
  // Without a cost any accepted currency will do, so USD passes here. It fails further down once
  // costRub is present.
  add("record USD",
      with("ReconcileHistory", {{"batch", batch_with({{"records", record("USD", usage(1))}})}}),
      "");
  // The currency code is case-sensitive, and lower case is refused even when no cost is given.
  add("record rub",
      with("ReconcileHistory", {{"batch", batch_with({{"records", record("rub", usage(1))}})}}),
      history_bad);
  add("record cost RUB",
      with("ReconcileHistory",
           {{"batch", batch_with({{"records", record("RUB", usage_with_cost(1.5))}})}}),
      "");
  add("record cost USD",
      with("ReconcileHistory",
           {{"batch", batch_with({{"records", record("USD", usage_with_cost(1.5))}})}}),
      history_bad);
  // The cost is zero and the record is still refused. The currency rule depends on costRub being
  // present, not on its amount.
  add("record cost null currency",
      with("ReconcileHistory",
           {{"batch", batch_with({{"records", record(nullptr, usage_with_cost(0))}})}}),
      history_bad);
  // Negative zero compares equal to zero, so a test for cost < 0 accepts it while a test of the
  // sign bit would not. The next row shows that a truly negative cost is refused.
  add("record cost -0",
      with("ReconcileHistory",
           {{"batch", batch_with({{"records", record("RUB", usage_with_cost(-0.0))}})}}),
      "");
  add("record cost -1",
      with("ReconcileHistory",
           {{"batch", batch_with({{"records", record("RUB", usage_with_cost(-1))}})}}),
      history_bad);
  // Token counters may be null but costRub may not. An unknown cost has to be expressed by leaving
  // the key out.
  add("record cost null",
      with("ReconcileHistory",
           {{"batch", batch_with({{"records", record("RUB", usage_with_cost(nullptr))}})}}),
      history_bad);
  // The currency is null and there is no cost, which is allowed, so this row and the next differ
  // only in the counter value.
  add("record tokens 2^53-1",
      with("ReconcileHistory",
           {{"batch", batch_with({{"records", record(nullptr, usage(kSafeMax))}})}}),
      "");
  add("record tokens 2^53",
      with("ReconcileHistory",
           {{"batch", batch_with({{"records", record(nullptr, usage(kSafeMax + 1))}})}}),
      history_bad);
  add("batch missing", with("ReconcileHistory", {{"batch", drop()}}), history_bad);

  // Reports.
  add("model report 8 keys", with("ReportModel", {{"report.extra", 1}}),
      "Model report is required");
  add("model report version 2", with("ReportModel", {{"report.version", 2}}),
      "Model report is required");
  // Version 2 of an attempt report requires providerGenerationId. The next row adds it and passes,
  // with ':' and '/' accepted in the id.
  add("attempt report v2 without generation", with("ReportAttempt", {{"report.version", 2}}),
      "Attempt report is required");
  add("attempt report v2",
      with("ReportAttempt", {{"report.version", 2}, {"report.providerGenerationId", "gen:1/a"}}),
      "");
  // Provider ids may contain some punctuation but no space.
  add("attempt report bad provider id",
      with("ReportAttempt", {{"report.providerRequestId", "a b"}}), "Attempt report is required");
  // Two valid counters are refused because the others are absent. They would have to be listed, as
  // usage() does with nulls.
  add("attempt report usage only two",
      with("ReportAttempt", {{"report.usage", js(R"({"inputTokens":1,"outputTokens":1})")}}),
      "Attempt report is required");

  // Result parts: keys, then index, then kind rules.
  add("part extra key and bad index",
      with("StoreToolResultPart", {{"part.extra", 1}, {"part.index", -1}}), "Invalid result part");
  add("part index -1", with("StoreToolResultPart", {{"part.index", -1}}),
      "Invalid result part index");
  add("part index 1.0", with("StoreToolResultPart", {{"part.index", 1.0}}),
      "Invalid result part index");
  add("part no index", with("StoreToolResultPart", {{"part.index", drop()}}),
      "Invalid result part index");
  // 1 is a well-formed index, so the index check passes and the kind rule refuses it with the
  // general text: a text part may not have index 1.
  add("part text index 1", with("StoreToolResultPart", {{"part.index", 1}}), "Invalid result part");
  // The data is empty but the key is there, and a text part may not have it.
  add("part text with data", with("StoreToolResultPart", {{"part.data", ""}}),
      "Invalid result part");
  // 7 is the highest media index, so a result can have eight media parts, numbered from 0. Index 8
  // fails the kind rule and not the index check, hence the general text.
  add("part media 7",
      with("StoreToolResultPart",
           {{"part", js(R"({"kind":"media","index":7,"data":"AA==","mimeType":"image/png"})")}}),
      "");
  add("part media 8",
      with("StoreToolResultPart",
           {{"part", js(R"({"kind":"media","index":8,"data":"AA==","mimeType":"image/png"})")}}),
      "Invalid result part");
  add("part media with text",
      with("StoreToolResultPart",
           {{"part", js(R"({"kind":"media","index":0,"data":"","mimeType":"x","text":""})")}}),
      "Invalid result part");
  add("part media mime 129",
      with("StoreToolResultPart",
           {{"part",
             json::object{
                 {"kind", "media"}, {"index", 0}, {"data", ""}, {"mimeType", rep("m", 129)}}}}),
      "Invalid result part");
  add("part other kind", with("StoreToolResultPart", {{"part.kind", "image"}}),
      "Invalid result part");
  add("part not an object", with("StoreToolResultPart", {{"part", "text"}}), "Invalid result part");

  // Scope order.
  add("scope missing", with("Pause", {{"scope", drop()}}), "Kernel scope is required");
  add("scope not object", with("Pause", {{"scope", "acc"}}), "Kernel scope is required");
  add("scope third key", with("Pause", {{"scope.extra", "x"}}), "Invalid kernel scope");
  add("scope blank workspace", with("Pause", {{"scope.workspaceId", " "}}), "Invalid kernel scope");
  add("scope 257 bytes", with("Pause", {{"scope.accountId", rep("a", 257)}}),
      "Invalid kernel scope");
  // Scope ids are looser than run ids: a control character passes here, while a tab in runId is
  // refused.
  add("scope control passes", with("Pause", {{"scope.accountId", "a\x01"}}), "");
  // For Pause the scope is checked after the command's own fields, so the run identity is reported
  // although the scope is missing too.
  add("other fault before scope", with("Pause", {{"scope", drop()}, {"runId", ""}}),
      "Kernel run identity is required");
  // Start reverses that order: its scope is checked before commandId and before the request.
  add("Start scope first", with("Start", {{"scope", drop()}, {"commandId", ""}}),
      "Kernel scope is required");
  add("Start bad scope first", with("Start", {{"scope.extra", 1}, {"request", drop()}}),
      "Invalid kernel scope");
  // The key check still precedes the scope, for Start as well. A payload with an unknown key is
  // refused before the scope is looked at.
  add("keys before scope", with("Start", {{"scope", drop()}, {"apiKey", "k"}}),
      "Invalid kernel command fields");

  // Start: request.
  add("Start commandId", with("Start", {{"commandId", drop()}}),
      "Kernel command and chat identities are required");
  add("Start request not object", with("Start", {{"request", json::array{}}}),
      "Invalid kernel request");
  // A missing required key gives the same text as a forbidden one, so the message mentions
  // credentials even though none was sent.
  add("Start no storageKey", with("Start", {{"request.storageKey", drop()}}),
      "Invalid kernel request fields; credentials are forbidden");
  add("Start request apiKey", with("Start", {{"request.apiKey", "k"}}),
      "Invalid kernel request fields; credentials are forbidden");
  add("Start text blank", with("Start", {{"request.text", " \t"}}), "Invalid kernel input");
  // 524'288 is 2^19. The same bound applies to userInput, which has a different refusal text.
  add("Start text 524288", with("Start", {{"request.text", rep("t", 524'288)}}), "");
  add("Start text 524289", with("Start", {{"request.text", rep("t", 524'289)}}),
      "Invalid kernel input");
  add("Start 512 messages", with("Start", {{"request.messages", objects(512)}}), "");
  add("Start 513 messages", with("Start", {{"request.messages", objects(513)}}),
      "Invalid kernel input");
  add("Start message not object", with("Start", {{"request.messages", json::array{"hi"}}}),
      "Invalid kernel input");
  add("Start 513 tools", with("Start", {{"request.tools", objects(513)}}), "Invalid kernel input");
  add("Start storageKey blank", with("Start", {{"request.storageKey", " "}}),
      "Invalid kernel input");
  const std::string source_bad = "Invalid source authorization or direct user input";
  // Unlike the request text, userInput may be empty. It still may not hold a NUL or pass the
  // length bound.
  add("Start userInput empty", with("Start", {{"request.userInput", ""}}), "");
  // The length 1 is needed: without it the literal would give an empty string, which the row above
  // shows to pass.
  add("Start userInput NUL", with("Start", {{"request.userInput", std::string("\0", 1)}}),
      source_bad);
  add("Start userInput 524289", with("Start", {{"request.userInput", rep("u", 524'289)}}),
      source_bad);
  add("Start sourcePaths", with("Start", {{"request.sourcePaths", source_paths(2)}}), "");
  // Either field is accepted alone, so this refusal is for sending sourcePaths and sources
  // together.
  add("Start both sources",
      with("Start",
           {{"request.sourcePaths", source_paths(1)}, {"request.sources", sources(nullptr, {})}}),
      source_bad);
  // The three descriptors share the path "/a" and differ in id, so repeated paths are allowed here
  // too. The unavailable entry has an empty error message, which is also accepted.
  add("Start sources",
      with("Start", {{"request.sources", sources(descriptor("workspace", "directory", 1),
                                                 {descriptor("f", "file", 2), unavailable("")})}}),
      "");
  add("Start dev 2^53-1",
      with("Start",
           {{"request.sources", sources(descriptor("workspace", "directory", kSafeMax), {})}}),
      "");
  add("Start dev 2^53",
      with("Start",
           {{"request.sources", sources(descriptor("workspace", "directory", kSafeMax + 1), {})}}),
      source_bad);
  add("Start workspace file",
      with("Start", {{"request.sources", sources(descriptor("workspace", "file", 1), {})}}),
      source_bad);
  // The id "workspace" belongs to the workspace slot and may not be used by an entry.
  add("Start entry named workspace",
      with("Start", {{"request.sources", sources(nullptr, {descriptor("workspace", "file", 1)})}}),
      source_bad);
  // The kind "unknown" goes with an unavailable source. A source marked available has to say what
  // it is.
  add("Start available unknown",
      with("Start", {{"request.sources", sources(nullptr, {descriptor("e", "unknown", 1)})}}),
      source_bad);
  // The entries differ in dev but share the id, and the id decides.
  add("Start duplicate entries",
      with("Start", {{"request.sources",
                      sources(nullptr, {descriptor("e", "file", 1), descriptor("e", "file", 2)})}}),
      source_bad);
  add("Start unavailable without error",
      with("Start", {{"request.sources", sources(nullptr, {test::edit(unavailable("").as_object(),
                                                                      {{"error", drop()}})})}}),
      source_bad);
  // 512 characters of two UTF-16 units each reach the limit of 1024 exactly. The next row adds a
  // single unit.
  add("Start error 1024 units",
      with("Start", {{"request.sources", sources(nullptr, {unavailable(rep(kAstral, 512))})}}), "");
  add("Start error 1025 units",
      with("Start",
           {{"request.sources", sources(nullptr, {unavailable(rep(kAstral, 512) + "x")})}}),
      source_bad);
  add("Start sources version 2",
      with("Start",
           {{"request.sources", test::edit(sources(nullptr, {}).as_object(), {{"version", 2}})}}),
      source_bad);

  // Start: tool routes.
  const std::string routes_bad = "Invalid kernel tool routes";
  const json::value two_tools = js(R"([{"id":"t1"},{"id":"t2"}])");
  // Both routes name the same server and tool name, which is allowed; only the ids must differ and
  // match the tools.
  add("routes minimal",
      with(
          "Start",
          {{"request.tools", two_tools},
           {"request.toolRoutes",
            js(R"([{"id":"t1","serverId":"s","name":"n"},{"id":"t2","serverId":"s","name":"n"}])")}}),
      "");
  // Shows the optional route fields together in accepted form. generation is a string of digits
  // here, not a number.
  add("routes full",
      with("Start", {{"request.tools", js(R"([{"id":"t1"}])")},
                     {"request.toolRoutes",
                      json::array{json::object{
                          {"id", "t1"},
                          {"serverId", "s"},
                          {"name", "n"},
                          {"pinned", true},
                          {"permission", "ask"},
                          {"annotations", js(R"({"readOnlyHint":true})")},
                          {"connectionBinding",
                           json::object{{"generation", "3"}, {"configDigest", kHex64}}}}}}}),
      "");
  // One tool and one route, so the counts agree and only the id fails to match.
  add("routes unknown tool",
      with("Start", {{"request.tools", js(R"([{"id":"t1"}])")},
                     {"request.toolRoutes", js(R"([{"id":"t9","serverId":"s","name":"n"}])")}}),
      routes_bad);
  // Two tools and two routes, each with a known id. A check of counts and membership alone would
  // pass this and leave t2 without a route.
  add("routes duplicate id",
      with(
          "Start",
          {{"request.tools", two_tools},
           {"request.toolRoutes",
            js(R"([{"id":"t1","serverId":"s","name":"n"},{"id":"t1","serverId":"s","name":"n"}])")}}),
      routes_bad);
  add("routes fewer than tools",
      with("Start", {{"request.tools", two_tools},
                     {"request.toolRoutes", js(R"([{"id":"t1","serverId":"s","name":"n"}])")}}),
      routes_bad);
  // An absent binding is fine, as the minimal row shows, but an explicit null is not read as
  // absent.
  add("routes null binding",
      with("Start", {{"request.tools", js(R"([{"id":"t1"}])")},
                     {"request.toolRoutes",
                      js(R"([{"id":"t1","serverId":"s","name":"n","connectionBinding":null}])")}}),
      routes_bad);
  add("routes short digest",
      with(
          "Start",
          {{"request.tools", js(R"([{"id":"t1"}])")},
           {"request.toolRoutes",
            js(R"([{"id":"t1","serverId":"s","name":"n","connectionBinding":{"generation":"1","configDigest":"ab"}}])")}}),
      routes_bad);
  add("routes permission",
      with("Start", {{"request.tools", js(R"([{"id":"t1"}])")},
                     {"request.toolRoutes",
                      js(R"([{"id":"t1","serverId":"s","name":"n","permission":"always"}])")}}),
      routes_bad);
  add("routes annotation text",
      with(
          "Start",
          {{"request.tools", js(R"([{"id":"t1"}])")},
           {"request.toolRoutes",
            js(R"([{"id":"t1","serverId":"s","name":"n","annotations":{"readOnlyHint":"yes"}}])")}}),
      routes_bad);
  add("routes extra key",
      with("Start",
           {{"request.tools", js(R"([{"id":"t1"}])")},
            {"request.toolRoutes", js(R"([{"id":"t1","serverId":"s","name":"n","token":"x"}])")}}),
      routes_bad);

  // Start: configuration.
  const std::string config_bad = "Invalid kernel config";
  // maxSteps may be null only when the config has a task. The next row has the same null without a
  // task and is refused.
  add("config maxSteps null with task",
      with("Start", {{"config.maxSteps", nullptr}, {"config.task", json::object{}}}), "");
  add("config maxSteps null", with("Start", {{"config.maxSteps", nullptr}}), config_bad);
  add("config maxSteps 0", with("Start", {{"config.maxSteps", 0}}), config_bad);
  add("config maxSteps 2^53-1", with("Start", {{"config.maxSteps", kSafeMax}}), "");
  add("config maxSteps 2^53", with("Start", {{"config.maxSteps", kSafeMax + 1}}), config_bad);
  // Planning, too, depends on a task being present; the next row supplies one and passes.
  add("config planning without task",
      with("Start", {{"config.planning", js(R"({"version":1,"approval":"none"})")}}), config_bad);
  add("config planning",
      with("Start", {{"config.planning", js(R"({"version":1,"approval":"before_changes"})")},
                     {"config.task", json::object{}}}),
      "");
  // The research block is tied to the profile id: it passes with "research" and is refused with
  // "chat".
  add("config research",
      with("Start",
           {{"config.research", js(R"({"version":1})")}, {"config.profile.id", "research"}}),
      "");
  add("config research other profile",
      with("Start", {{"config.research", js(R"({"version":1})")}, {"config.profile.id", "chat"}}),
      config_bad);
  add("config executor", with("Start", {{"config.executor", "background-v1"}}), "");
  add("config executor other", with("Start", {{"config.executor", "foreground-v1"}}), config_bad);
  add("config apiKey", with("Start", {{"config.apiKey", "k"}}), config_bad);
  add("config allowedTools number", with("Start", {{"config.allowedTools", json::array{1}}}),
      config_bad);
  add("config budget",
      with("Start",
           {{"config.executionBudget", budget(R"({"version":1,"modelRequests":1,"activeMs":1})")}}),
      "");
  // The budget is refused with the text for the config, not with the "Invalid execution budget"
  // that Resume gives for its own field.
  add("config bad budget", with("Start", {{"config.executionBudget", budget(R"({"version":3})")}}),
      config_bad);
  add("config recovery array", with("Start", {{"config.recovery", json::array{}}}), config_bad);
  add("config missing", with("Start", {{"config", drop()}}), config_bad);

  // Start: model binding and endpoints.
  add("binding not object", with("Start", {{"request.binding", "m"}}), "Invalid model binding");
  // An unknown key in the binding has its own text, which tells it apart from a binding that is
  // not an object.
  add("binding apiKey", with("Start", {{"request.binding.apiKey", "k"}}),
      "Invalid model binding; credentials are forbidden");
  add("binding no provider", with("Start", {{"request.binding.provider", drop()}}),
      "Invalid model identity");
  add("binding modelMode 65", with("Start", {{"request.binding.modelMode", rep("m", 65)}}),
      "Invalid model protocol");
  // Parameter names may use lower case letters, digits and underscores. The list may not repeat a
  // name, as the later row checks.
  add("binding parameters",
      with("Start", {{"request.binding.modelParameters", js(R"(["top_p","max_tokens2"])")}}), "");
  add("binding parameters upper",
      with("Start", {{"request.binding.modelParameters", js(R"(["Top_p"])")}}),
      "Invalid model parameters");
  add("binding parameters repeated",
      with("Start", {{"request.binding.modelParameters", js(R"(["a","a"])")}}),
      "Invalid model parameters");
  add("binding revision empty", with("Start", {{"request.binding.modelRevision", ""}}),
      "Invalid model revision");
  add("baseUrl https", with("Start", {{"request.binding.baseUrl", "https://api.example.org/v1"}}),
      "");
  add("baseUrl user",
      with("Start", {{"request.binding.baseUrl", "https://user@api.example.org/v1"}}),
      "Provider URL credentials are forbidden");
  // The user part is empty and only a password is given, so looking at the user name alone would
  // miss it.
  add("baseUrl password",
      with("Start", {{"request.binding.baseUrl", "https://:pw@api.example.org/"}}),
      "Provider URL credentials are forbidden");
  // A scheme other than the web ones is refused with the credentials text, although this address
  // has no credentials.
  add("baseUrl ftp", with("Start", {{"request.binding.baseUrl", "ftp://api.example.org/"}}),
      "Provider URL credentials are forbidden");
  add("baseUrl query", with("Start", {{"request.binding.baseUrl", "http://127.0.0.1:1/v1?key=x"}}),
      "Provider URL credentials are forbidden");
  // The query is empty but the '?' is there. Testing whether the query text is empty would let
  // this through, so its presence has to be tested; the row with '#' does the same for the
  // fragment.
  add("baseUrl empty query", with("Start", {{"request.binding.baseUrl", "http://127.0.0.1:1/v1?"}}),
      "Provider URL credentials are forbidden");
  add("baseUrl empty fragment",
      with("Start", {{"request.binding.baseUrl", "http://127.0.0.1:1/v1#"}}),
      "Provider URL credentials are forbidden");
  // An address that cannot be read as an absolute URL gets the endpoint text, which separates it
  // from a readable address that breaks a rule.
  add("baseUrl relative", with("Start", {{"request.binding.baseUrl", "/v1"}}),
      "Invalid provider endpoint");
  add("baseUrl not a URL", with("Start", {{"request.binding.baseUrl", "http://exa mple.org/"}}),
      "Invalid provider endpoint");
  add("baseUrl 4097",
      with("Start", {{"request.binding.baseUrl", "https://a.org/" + rep("p", 4097 - 14)}}),
      "Invalid provider endpoint");
  add("baseUrl 4096",
      with("Start", {{"request.binding.baseUrl", "https://a.org/" + rep("p", 4096 - 14)}}), "");
  add("modelSourceUrl query",
      with("Start", {{"request.binding.modelSourceUrl", "https://hub.example.org/m?rev=1"}}),
      "Provider URL credentials are forbidden");
  // Both addresses are faulty in different ways, and the text that belongs to baseUrl must win.
  add("baseUrl checked before modelSourceUrl",
      with("Start",
           {{"request.binding.baseUrl", "ftp://a/"}, {"request.binding.modelSourceUrl", "nope"}}),
      "Provider URL credentials are forbidden");
  return c;
}

// Backs up the table above: its rows only prove something if the unchanged samples pass, which
// this test checks for each command in the key list.
TEST(KernelValidate, EveryCommandSamplePassesAndRefusesAnUnknownKey) {
  // Pins the number of commands, so adding or removing one fails here until the count is changed
  // as well. ASSERT ends the test at once, before the loop runs over a list of the wrong size.
  ASSERT_EQ(test::allowed_keys().size(), 45u);
  for (const auto& [command, keys] : test::allowed_keys()) {
    EXPECT_EQ(refusal_of(sample(command)), "") << command;
    EXPECT_EQ(refusal_of(with(command, {{"apiKey", "k"}})), "Invalid kernel command fields")
        << command;
  }
}

// EXPECT lets the loop go on after a failed row, so one run reports each row that differs, by
// name.
TEST(KernelValidate, CaseTable) {
  for (const Case& c : cases()) {
    EXPECT_EQ(refusal_of(c.payload), c.expected) << c.name;
  }
}

// Steer is answered without counting its compact size: its checks bound
// every value it may carry. Each case has its verdict, and every payload it
// passes is held below the size limit as counted, so the full check would
// pass it too.
TEST(KernelValidate, SteerVerdictsAndSizes) {
  const std::string kBounded = "A bounded human task update and identity are required";
  const std::string kRun = "Kernel run identity is required";
  // 40 repeats of a 49-byte sentence, 1'960 bytes of plain text without escapes.
  const std::string typical = rep("Please also check the tests in the other folder. ", 40);
  // The largest form uses characters that grow when written as JSON: 256 quotes and 256
  // backslashes become 512 bytes each, and 32'768 control characters become six bytes each,
  // 196'608 in all. A lone 0xFF byte counts as two units, so 16'384 of them reach the text limit.
  // Rows with two faults show that Steer checks runId and text before the scope.
  const std::vector<Case> steer{
      {"typical", with("Steer", {{"text", typical}}), ""},
      {"escapes read from text",
       js(R"({"command":"Steer","scope":{"accountId":"a","workspaceId":"w"},"runId":"r",)"
          R"("inputId":"i","text":"\u0416\ud83d\ude00 \"q\" \\ \n\t"})"),
       ""},
      {"NUL read from text",
       js(R"({"command":"Steer","scope":{"accountId":"a","workspaceId":"w"},"runId":"r",)"
          R"("inputId":"i","text":"a\u0000b"})"),
       kBounded},
      {"largest compact form",
       with(
           "Steer",
           {{"runId", rep("\"", 256)}, {"inputId", rep("\\", 256)}, {"text", rep("\x01", 32'768)}}),
       ""},
      {"ASCII at half the limit", with("Steer", {{"text", rep("x", 16'384)}}), ""},
      {"ASCII at the limit", with("Steer", {{"text", rep("x", 32'768)}}), ""},
      {"ASCII over the limit", with("Steer", {{"text", rep("x", 32'769)}}), kBounded},
      {"lone high bytes at the limit", with("Steer", {{"text", rep("\xFF", 16'384)}}), ""},
      {"lone high bytes over the limit", with("Steer", {{"text", rep("\xFF", 16'385)}}), kBounded},
      {"text a number", with("Steer", {{"text", 7}}), kBounded},
      {"text null", with("Steer", {{"text", nullptr}}), kBounded},
      {"text nested", with("Steer", {{"text", js(R"({"text":"go on"})")}}), kBounded},
      {"text missing", with("Steer", {{"text", drop()}}), kBounded},
      {"inputId 257 bytes", with("Steer", {{"inputId", rep("i", 257)}}), kBounded},
      {"runId an array", with("Steer", {{"runId", js(R"(["r"])")}}), kRun},
      {"runId before scope", with("Steer", {{"runId", drop()}, {"scope", drop()}}), kRun},
      {"text before scope", with("Steer", {{"text", ""}, {"scope", drop()}}), kBounded},
      {"scope missing", with("Steer", {{"scope", drop()}}), "Kernel scope is required"},
      {"scope an array", with("Steer", {{"scope", json::array{"a", "w"}}}),
       "Kernel scope is required"},
      {"scope extra key", with("Steer", {{"scope.chatId", "c"}}), "Invalid kernel scope"},
      {"scope nested", with("Steer", {{"scope.accountId", js(R"({"id":"a"})")}}),
       "Invalid kernel scope"},
      {"nested extra key", with("Steer", {{"extra", js(R"({"a":[1,2.5,{"b":null}]})")}}),
       "Invalid kernel command fields"},
      {"command in lower case", with("Steer", {{"command", "steer"}}), "Invalid kernel command"},
  };
  for (const Case& c : steer) {
    EXPECT_EQ(refusal_of(c.payload), c.expected) << c.name;
    // Only passing payloads are measured, because a refused one may hold values of any size.
    if (c.expected.empty()) {
      // compact_json_size must agree with the length of the JSON actually written, escapes
      // included, or a limit based on it would be off.
      EXPECT_EQ(compact_json_size(c.payload), to_json(c.payload).size()) << c.name;
      // A sixteenth of 4 MiB is 262'144 bytes. The largest row needs about 197'632 for its three
      // strings plus the keys and scope, so it fits with room to spare. Raising the text limit
      // would use up that margin and put the skipped size count in question.
      EXPECT_LT(compact_json_size(c.payload), kMaxPayloadBytes / 16) << c.name;
    }
  }
}

// Finds the limit to the byte by padding a field whose value List does not check, so size is the
// only thing that can refuse the payload.
TEST(KernelValidate, SizeLimitIsExactOnCompactJson) {
  auto base = sample("List");
  base["chatId"] = "";
  // Measured with chatId present but empty, so the key, quotes and comma are already counted and
  // each added "a" costs exactly one byte.
  const std::size_t empty = to_json(base).size();
  base["chatId"] = rep("a", kMaxPayloadBytes - empty);
  EXPECT_EQ(to_json(base).size(), kMaxPayloadBytes);
  // A payload of exactly the maximum size passes; the limit is inclusive, and one byte more is
  // refused below.
  EXPECT_EQ(refusal_of(base), "");
  base["chatId"] = rep("a", kMaxPayloadBytes - empty + 1);
  EXPECT_EQ(refusal_of(base), "Kernel request exceeds 4 MiB");
  // Escapes count as written: 2 bytes per line feed.
  base["chatId"] = rep("\n", (kMaxPayloadBytes - empty) / 2 + 1);
  // The string has only about half as many raw bytes as the room left, but each line feed is
  // written as \n. With a room of 100 bytes, 100 / 2 + 1 = 51 line feeds take 102, so counting raw
  // bytes would wrongly let it pass.
  EXPECT_EQ(refusal_of(base), "Kernel request exceeds 4 MiB");
}

}  // namespace
}  // namespace zendrik::agent_kernel
