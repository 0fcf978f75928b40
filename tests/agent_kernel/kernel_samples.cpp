/*
 * Supplies command payloads for tests as two tables keyed by command name: the fields a command
 * may carry besides command and scope, and a sample body for each. with() takes a sample and
 * passes it through edit(), which sets or removes fields by dotted path, so a test spells out only
 * what differs. The tables are built once on first use and never changed, while the samples are
 * new objects on every call. A command added to one table needs an entry in the other.
 */
#include "kernel_samples.h"

#include <gtest/gtest.h>

#include "lib/json.h"

namespace zendrik::agent_kernel::test {

namespace json = boost::json;

// A listed key is permitted, not required: Work lists runId, yet its sample leaves it out. An
// empty list means the command has no fields of its own. The map is a static local, so the
// returned reference stays valid.
const std::map<std::string, std::vector<std::string>>& allowed_keys() {
  static const std::map<std::string, std::vector<std::string>> keys{
      {"List", {"chatId"}},
      {"Work", {"runId", "executorId", "uiAvailable"}},
      {"Jobs", {"runId"}},
      {"Fail", {"workId", "executorId", "error"}},
      {"Start", {"commandId", "chatId", "request", "config"}},
      {"Pause", {"runId"}},
      {"Steer", {"runId", "inputId", "text"}},
      {"Claim", {"workId", "executorId"}},
      {"Cancel", {"runId"}},
      {"Resume", {"runId", "interruptionId", "executionBudget"}},
      {"Answer", {"runId", "questionId", "answer", "sourcePaths"}},
      {"Events", {"runId", "afterSequence"}},
      {"Recover", {"runId", "executorId"}},
      {"History", {"runId", "kind", "offset", "limit"}},
      {"Snapshot", {"runId"}},
      {"Complete", {"workId", "executorId", "result"}},
      {"ReadFile", {"workId", "executorId"}},
      {"Attempts", {"runId", "offset", "limit"}},
      {"WriteFile", {"workId", "executorId"}},
      {"CancelJob", {"runId", "jobId"}},
      {"JobOutput", {"runId", "jobId", "offset", "limit"}},
      {"UndoFiles", {"runId", "chatId", "checkpointId"}},
      {"ReadSource", {"workId", "executorId"}},
      {"PermitWork", {"workId", "executorId", "allowed", "permit"}},
      {"PinResults", {"runId", "pinned"}},
      {"ResearchWeb", {"workId", "executorId"}},
      {"ReportModel", {"workId", "executorId", "report"}},
      {"BeginAttempt",
       {"workId", "executorId", "attemptId", "estimatedInputTokens", "contextEstimateScale",
        "maxOutputTokens"}},
      {"ResultStorage", {}},
      {"ReportAttempt", {"workId", "executorId", "attemptId", "report"}},
      {"ExploreProject", {"workId", "executorId"}},
      {"ArchiveResults", {}},
      {"ExecutorStatus", {}},
      {"BeginAuxiliary", {"reservationId", "category", "httpAllowance", "runId"}},
      {"ExportResearch", {"runId", "chatId"}},
      {"VerifyResearch", {"runId", "chatId", "packageId"}},
      {"ReconcileEffect", {"runId", "operationId", "reconciliationId"}},
      {"Reconciliations", {"runId"}},
      {"RefreshMailTools", {"runId"}},
      {"ReadResearchFile", {"workId", "executorId"}},
      {"IncreaseJobQuota", {"runId"}},
      {"ReconcileHistory", {"runId", "reconciliationId", "batch"}},
      {"StoreToolResultPart", {"workId", "executorId", "part"}},
      {"IncreaseResultQuota", {}},
      {"EffectReconciliations", {"runId"}},
  };
  return keys;
}

// Records a failure that shows the text and returns null instead of reading a failed parse, so the
// test can carry on.
json::value js(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : json::value();
}

// Each entry is the inside of a JSON object without its braces, to be joined to the command and
// the scope. For Work the result is {"command":"Work","scope":{...},"executorId":"e"}.
json::object sample(std::string_view command) {
  // std::less<> lets find() take the string_view directly, without building a std::string for the
  // key.
  static const std::map<std::string, std::string, std::less<>> fields{
      {"List", ""},
      {"Work", R"("executorId":"e")"},
      {"Jobs", R"("runId":"r")"},
      {"Fail", R"("workId":"w","executorId":"e")"},
      {"Start", R"("commandId":"c","chatId":"h","request":{"text":"hi","messages":[],"tools":[],)"
                R"("binding":{"model":"m","provider":"p"},"assistantId":"a","storageKey":"k"},)"
                R"("config":{"modelId":"m","profile":{},"allowedTools":[],"maxSteps":1})"},
      {"Pause", R"("runId":"r")"},
      {"Steer", R"("runId":"r","inputId":"i","text":"go on")"},
      {"Claim", R"("workId":"w","executorId":"e")"},
      {"Cancel", R"("runId":"r")"},
      {"Resume", R"("runId":"r","interruptionId":"i")"},
      {"Answer", R"("runId":"r","questionId":"q","answer":"yes")"},
      {"Events", R"("runId":"r")"},
      {"Recover", R"("runId":"r","executorId":"e")"},
      {"History", R"("runId":"r","kind":"turns")"},
      {"Snapshot", R"("runId":"r")"},
      {"Complete", R"("workId":"w","executorId":"e","result":null)"},
      {"ReadFile", R"("workId":"w","executorId":"e")"},
      {"Attempts", R"("runId":"r")"},
      {"WriteFile", R"("workId":"w","executorId":"e")"},
      {"CancelJob", R"("runId":"r","jobId":"j")"},
      {"JobOutput", R"("runId":"r","jobId":"j")"},
      {"UndoFiles", R"("runId":"r","chatId":"h","checkpointId":"c")"},
      {"ReadSource", R"("workId":"w","executorId":"e")"},
      {"PermitWork", R"("workId":"w","executorId":"e","allowed":true)"},
      {"PinResults", R"("runId":"r","pinned":false)"},
      {"ResearchWeb", R"("workId":"w","executorId":"e")"},
      {"ReportModel",
       R"("workId":"w","executorId":"e","report":{"version":1,"phase":"x","status":"ok",)"
       R"("durationMs":1,"channels":[],"inputTokens":1,"outputTokens":1})"},
      {"BeginAttempt",
       R"("workId":"w","executorId":"e","attemptId":"a-1","estimatedInputTokens":0)"},
      {"ResultStorage", ""},
      {"ReportAttempt",
       R"("workId":"w","executorId":"e","attemptId":"a","report":{"version":1,"status":"ok",)"
       R"("durationMs":1,"errorClass":null,"errorCode":null,"providerRequestId":null,)"
       R"("usage":{"inputTokens":null,"outputTokens":null,"cachedInputTokens":null,)"
       R"("reasoningTokens":null,"cacheWriteTokens":null}})"},
      {"ExploreProject", R"("workId":"w","executorId":"e")"},
      {"ArchiveResults", ""},
      {"ExecutorStatus", ""},
      {"BeginAuxiliary", R"("reservationId":"v","category":"probe","httpAllowance":1)"},
      {"ExportResearch", R"("runId":"r","chatId":"h")"},
      {"VerifyResearch",
       R"("runId":"r","chatId":"h",)"
       R"("packageId":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")"},
      {"ReconcileEffect", R"("runId":"r","operationId":"o","reconciliationId":"c")"},
      {"Reconciliations", R"("runId":"r")"},
      {"RefreshMailTools", R"("runId":"r")"},
      {"ReadResearchFile", R"("workId":"w","executorId":"e")"},
      {"IncreaseJobQuota", R"("runId":"r")"},
      {"ReconcileHistory",
       R"("runId":"r","reconciliationId":"c","batch":{"version":1,"profile":"",)"
       R"("source":"mcp","status":"complete","readOperations":0,"records":[]})"},
      {"StoreToolResultPart",
       R"("workId":"w","executorId":"e","part":{"kind":"text","index":0,"text":""})"},
      {"IncreaseResultQuota", ""},
      {"EffectReconciliations", R"("runId":"r")"},
  };
  const auto it = fields.find(command);
  EXPECT_NE(it, fields.end()) << command;
  std::string text = R"({"command":")" + std::string(command) +
                     R"(","scope":{"accountId":"acc","workspaceId":"ws"})";
  // An unknown command has already failed the expectation above, but the test goes on, so the
  // iterator is checked again before use. Commands without fields add no comma, which would make
  // the JSON invalid.
  if (it != fields.end() && !it->second.empty()) text += "," + it->second;
  text += "}";
  return js(text).as_object();
}

// A marker that edit() recognises by comparing values. It is an ordinary JSON string, so a field
// cannot be set to this very text.
json::value drop() {
  return json::string("\x01drop");
}

// Works on its own copy of base and applies the changes in order, so a later change sees the
// effect of an earlier one. Dots always separate levels, so a key that contains a dot cannot be
// reached.
json::object edit(json::object base, std::initializer_list<Change> changes) {
  for (const auto& [path, value] : changes) {
    json::object* at = &base;
    std::string_view rest = path;
    // Goes down one level per dot and leaves the last name in rest. For "report.usage.inputTokens"
    // it enters report, then usage, and stops with "inputTokens".
    for (auto dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
      // operator[] adds a missing key with a null value, and the next line turns anything that is
      // not an object into an empty one. A path through a number or an array therefore replaces
      // it, and even a removal creates the parents it passes through.
      json::value& next = (*at)[rest.substr(0, dot)];
      if (!next.is_object()) next = json::object();
      at = &next.as_object();
      rest.remove_prefix(dot + 1);
    }
    // Removing a key that is not there changes nothing, so a misspelt path with drop() goes
    // unnoticed.
    if (value == drop())
      at->erase(rest);
    else
      (*at)[rest] = value;
  }
  return base;
}

// For example, with("Jobs", {{"runId", drop()}}) gives a Jobs payload without its runId, and
// with("List", {{"chatId", "c1"}}) adds the optional field.
json::object with(std::string_view command, std::initializer_list<Change> changes) {
  return edit(sample(command), changes);
}

}  // namespace zendrik::agent_kernel::test
