/*
 * Decides whether a kernel payload may be passed on, answering the first failing check with a
 * fixed text. A static table gives each command its permitted keys and its value rules. validate
 * looks up the row, refuses foreign keys, runs the rules and the scope check, and finally measures
 * the compact JSON size, unless the row's own rules already bound it. The order matters twice: it
 * decides which text a caller gets, and some later rules dereference what earlier ones have
 * proved.
 */
#include "agent_kernel/validate.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "agent_kernel/start_rules.h"
#include "agent_kernel/text_scan.h"
#include "agent_kernel/value_rules.h"
#include "lib/json.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;

namespace {

constexpr std::size_t kSteeringUnits = 32'768;
constexpr std::size_t kAnswerUnits = 16'000;
constexpr std::uint64_t kMaxPageLimit = 128;
constexpr std::uint64_t kMaxJobOutputLimit = 65'536;
constexpr std::uint64_t kMaxHttpAllowance = 9;
constexpr std::uint64_t kMaxTokenEstimate = 1'048'576;
constexpr std::size_t kMaxPermitBytes = 256;
// 2,097,152 bytes make 699,051 groups of three, the last one padded, and each group becomes four
// characters: 2,796,204.
constexpr std::size_t kMaxMediaBytes = 2'796'204;  // base64 of 2 MiB
constexpr std::size_t kMaxPartTextBytes = 2'097'152;
constexpr std::size_t kMaxMimeTypeBytes = 128;
// Indexes start at 0, so a result has at most eight media positions.
constexpr std::uint64_t kMaxMediaIndex = 7;

using Payload = json::object;

// One value check of a command and the text its failure answers.
struct Rule {
  // A plain function pointer, so the lambdas in the table cannot capture anything; whatever a rule
  // needs must come from the payload or a constant.
  bool (*passes)(const Payload&);
  std::string_view refusal;
};

// One command: its further keys (besides "command" and "scope") and its
// checks, in the order they run. `small` marks a command whose checks bound
// every value it may carry to a string far below the size limit once they
// pass, so its compact size need not be counted (a test holds the largest
// such payload below the limit).
struct Row {
  std::string_view name;
  // Both lists only refer to their arrays. Those live as long as the static table the rows are
  // written in; a Row built from a temporary list elsewhere would be left with dangling lists.
  std::initializer_list<std::string_view> keys;
  std::initializer_list<Rule> rules;
  bool small = false;
};

// Null means the key is absent. A key holding JSON null gives a real pointer to a null value, and
// the optional checks below treat the two differently.
const json::value* at(const Payload& p, std::string_view key) {
  return p.if_contains(key);
}

bool identifier_at(const Payload& p, std::string_view key) {
  return is_identifier(at(p, key));
}

// Only an absent key is excused. An explicit null goes to the rule like any other value, so
// "uiAvailable": null is refused by is_boolean.
bool optional_at(const Payload& p, std::string_view key, bool (*rule)(const json::value*)) {
  const auto* v = at(p, key);
  return !v || rule(v);
}

bool is_boolean(const json::value* v) {
  return v && v->is_bool();
}

bool page_limit(const json::value* v) {
  return integer_in(v, 1, kMaxPageLimit);
}

bool job_output_limit(const json::value* v) {
  return integer_in(v, 1, kMaxJobOutputLimit);
}

// A missing value or one that is not a string matches no word; the comparison is exact, case
// included.
bool string_is(const json::value* v, std::initializer_list<std::string_view> words) {
  const auto* s = v ? v->if_string() : nullptr;
  if (!s) return false;
  for (const auto word : words)
    if (std::string_view(*s) == word) return true;
  return false;
}

// Both keys may be left out; a limit that is given must lie between 1 and 128.
bool page(const Payload& p) {
  return optional_at(p, "offset", is_safe_integer) && optional_at(p, "limit", page_limit);
}

// Exactly these keys, no other.
bool exact_keys(const json::object& o, std::initializer_list<std::string_view> keys) {
  // Object keys are unique, so an equal count together with the presence of each listed key leaves
  // no room for an extra one. This holds only while the list itself has no duplicates.
  if (o.size() != keys.size()) return false;
  for (const auto key : keys)
    if (!o.contains(key)) return false;
  return true;
}

// Apart from the version, which must be 1, only the presence of the fields is checked here, not
// their types or values.
bool model_report(const Payload& p) {
  const auto* v = at(p, "report");
  const auto* r = v ? v->if_object() : nullptr;
  return r &&
         exact_keys(*r, {"version", "phase", "status", "durationMs", "channels", "inputTokens",
                         "outputTokens"}) &&
         unsigned_integer(r->if_contains("version")) == 1u;
}

// Version 1 has seven fields; version 2 has the same seven plus providerGenerationId. Status,
// duration and the two error fields need only be present, while the provider ids and the usage
// have rules of their own.
bool attempt_report(const Payload& p) {
  const auto* v = at(p, "report");
  const auto* r = v ? v->if_object() : nullptr;
  if (!r) return false;
  const auto version = unsigned_integer(r->if_contains("version"));
  // An empty optional differs from both numbers, so a missing or non-integer version returns here
  // and the dereference below always has a value.
  if (version != 1u && version != 2u) return false;
  const bool second = *version == 2;
  // The count is what refuses unknown keys: once the seven names are found, version 1 has no place
  // left and version 2 has one, which must be providerGenerationId.
  if (r->size() != (second ? 8u : 7u)) return false;
  for (const auto key :
       {"version", "status", "durationMs", "errorClass", "errorCode", "providerRequestId", "usage"})
    if (!r->contains(key)) return false;
  // at() throws on a missing key, so this has to stay behind the presence loop.
  if (!valid_provider_id(r->at("providerRequestId"))) return false;
  if (second) {
    const auto* generation = r->if_contains("providerGenerationId");
    if (!generation || !valid_provider_id(*generation)) return false;
  }
  return valid_attempt_usage(r->at("usage"));
}

// Null when "part" is absent or not an object. Only result_part_keys tests for that; the two rules
// after it rely on its having passed.
const json::object* result_part(const Payload& p) {
  const auto* v = at(p, "part");
  return v ? v->if_object() : nullptr;
}

bool result_part_keys(const Payload& p) {
  const auto* part = result_part(p);
  return part && keys_among(*part, {"mimeType", "index", "kind", "text", "data"});
}

// Dereferences the part unchecked, so it must come after result_part_keys in the
// StoreToolResultPart row.
bool result_part_index(const Payload& p) {
  return unsigned_integer(result_part(p)->if_contains("index")).has_value();
}

// Counts UTF-8 bytes, not characters: a Cyrillic letter uses two of them. An empty string passes.
bool string_at_most(const json::value* v, std::size_t bytes) {
  return v && v->is_string() && v->get_string().size() <= bytes;
}

// Needs both earlier part rules, as it dereferences the part and its index. A text part must have
// index 0 and carry neither data nor a MIME type; a media part may have index 0 to 7 and must
// carry both, without text. So text at index 1 is refused, and media at index 7 passes.
bool result_part_kind(const Payload& p) {
  const auto& part = *result_part(p);
  const auto index = *unsigned_integer(part.if_contains("index"));
  const auto* kind = part.if_contains("kind");
  if (string_is(kind, {"text"}))
    return index == 0 && string_at_most(part.if_contains("text"), kMaxPartTextBytes) &&
           !part.contains("data") && !part.contains("mimeType");
  if (string_is(kind, {"media"}))
    return index <= kMaxMediaIndex && !part.contains("text") &&
           string_at_most(part.if_contains("data"), kMaxMediaBytes) &&
           string_at_most(part.if_contains("mimeType"), kMaxMimeTypeBytes);
  return false;
}

// Shared rules.
constexpr Rule kRunIdentity{[](const Payload& p) { return identifier_at(p, "runId"); },
                            "Kernel run identity is required"};
constexpr Rule kExecutorIdentity{[](const Payload& p) { return identifier_at(p, "executorId"); },
                                 "Kernel executor identity is required"};
constexpr Rule kWorkIdentity{[](const Payload& p) { return identifier_at(p, "workId"); },
                             "Kernel work identity is required"};
constexpr Rule kAttemptIdentity{[](const Payload& p) { return is_attempt_id(at(p, "attemptId")); },
                                "Attempt identity is required"};
constexpr Rule kResearchChat{[](const Payload& p) { return identifier_at(p, "chatId"); },
                             "Research chat identity is required"};
// Shared by the four job commands, which answer one text whichever of their values is wrong.
constexpr std::string_view kScopedJob = "Invalid scoped job command";

// The 45 commands the interface may send. "Attach" and "Shutdown" are the
// host's own and are refused like any other name outside the table.
const std::array<Row, 45>& command_table() {
  // Built on the first call and kept for the life of the process, so the pointers find_row returns
  // into it stay valid.
  static const std::array<Row, 45> table{{
      {"List", {"chatId"}, {}},
      {"Work",
       {"runId", "executorId", "uiAvailable"},
       {{[](const Payload& p) { return optional_at(p, "uiAvailable", is_boolean); },
         "Invalid UI availability"},
        kExecutorIdentity}},
      {"Jobs",
       {"runId"},
       {{[](const Payload& p) { return identifier_at(p, "runId"); }, kScopedJob}}},
      {"Fail", {"workId", "executorId", "error"}, {kExecutorIdentity, kWorkIdentity}},
      {"Start", {"commandId", "chatId", "request", "config"}, {}},
      {"Pause", {"runId"}, {kRunIdentity}},
      {"Steer",
       {"runId", "inputId", "text"},
       {kRunIdentity,
        {[](const Payload& p) {
           // Steer is the one row marked small, which holds because each of its three keys has a
           // length-bounding rule. A further key without such a bound would let an oversized
           // payload skip the size count.
           return identifier_at(p, "inputId") && is_bounded_text(at(p, "text"), kSteeringUnits);
         },
         "A bounded human task update and identity are required"}},
       true},
      {"Claim", {"workId", "executorId"}, {kExecutorIdentity, kWorkIdentity}},
      {"Cancel", {"runId"}, {kRunIdentity}},
      {"Resume",
       {"runId", "interruptionId", "executionBudget"},
       {kRunIdentity,
        {[](const Payload& p) { return identifier_at(p, "interruptionId"); },
         "Kernel interruption identity is required"},
        {[](const Payload& p) {
           const auto* budget = at(p, "executionBudget");
           // Leaving the budget out is fine, but a null one still has to pass valid_budget.
           return !budget || valid_budget(*budget);
         },
         "Invalid execution budget"}}},
      {"Answer",
       {"runId", "questionId", "answer", "sourcePaths"},
       {kRunIdentity,
        {[](const Payload& p) {
           return identifier_at(p, "questionId") && is_bounded_text(at(p, "answer"), kAnswerUnits);
         },
         "A valid question identity and user answer are required"},
        {[](const Payload& p) {
           const auto* paths = at(p, "sourcePaths");
           return !paths || valid_source_paths(*paths);
         },
         "Invalid explicit source paths"}}},
      {"Events", {"runId", "afterSequence"}, {kRunIdentity}},
      {"Recover", {"runId", "executorId"}, {kRunIdentity, kExecutorIdentity}},
      {"History",
       {"runId", "kind", "offset", "limit"},
       {kRunIdentity,
        {[](const Payload& p) {
           // The kind is required although the paging keys beside it are optional.
           return string_is(at(p, "kind"), {"turns", "evidence"}) && page(p);
         },
         "Invalid journal page"}}},
      {"Snapshot", {"runId"}, {kRunIdentity}},
      {"Complete",
       {"workId", "executorId", "result"},
       {kExecutorIdentity,
        kWorkIdentity,
        {[](const Payload& p) { return p.contains("result"); }, "Kernel completion is required"}}},
      {"ReadFile", {"workId", "executorId"}, {kExecutorIdentity, kWorkIdentity}},
      {"Attempts", {"runId", "offset", "limit"}, {kRunIdentity, {page, "Invalid attempt page"}}},
      {"WriteFile", {"workId", "executorId"}, {kExecutorIdentity, kWorkIdentity}},
      {"CancelJob",
       {"runId", "jobId"},
       {{[](const Payload& p) { return identifier_at(p, "runId") && identifier_at(p, "jobId"); },
         kScopedJob}}},
      {"JobOutput",
       {"runId", "jobId", "offset", "limit"},
       {{[](const Payload& p) {
           // Has its own upper limit of 65,536 where the journal and attempt pages stop at 128, so
           // page cannot be reused.
           return identifier_at(p, "runId") && identifier_at(p, "jobId") &&
                  optional_at(p, "offset", is_safe_integer) &&
                  optional_at(p, "limit", job_output_limit);
         },
         kScopedJob}}},
      {"UndoFiles",
       {"runId", "chatId", "checkpointId"},
       {kRunIdentity,
        {[](const Payload& p) {
           return identifier_at(p, "chatId") && identifier_at(p, "checkpointId");
         },
         "File checkpoint and chat identity are required"}}},
      {"ReadSource", {"workId", "executorId"}, {kExecutorIdentity, kWorkIdentity}},
      {"PermitWork",
       {"workId", "executorId", "allowed", "permit"},
       {{[](const Payload& p) {
           // "allowed" must be given as a real boolean, whether true or false; the permit may be
           // absent and is then not checked.
           const auto* permit = at(p, "permit");
           return identifier_at(p, "workId") && identifier_at(p, "executorId") &&
                  is_boolean(at(p, "allowed")) &&
                  (!permit || string_at_most(permit, kMaxPermitBytes));
         },
         "Invalid work permission"}}},
      {"PinResults",
       {"runId", "pinned"},
       {kRunIdentity,
        {[](const Payload& p) { return is_boolean(at(p, "pinned")); },
         "Invalid result retention policy"}}},
      {"ResearchWeb", {"workId", "executorId"}, {kExecutorIdentity, kWorkIdentity}},
      {"ReportModel",
       {"workId", "executorId", "report"},
       {kExecutorIdentity, kWorkIdentity, {model_report, "Model report is required"}}},
      {"BeginAttempt",
       {"workId", "executorId", "attemptId", "estimatedInputTokens", "contextEstimateScale",
        "maxOutputTokens"},
       {kExecutorIdentity,
        kWorkIdentity,
        kAttemptIdentity,
        {[](const Payload& p) {
           // Zero is a valid estimate, whereas the output reservation below starts at 1. Both end
           // at 1,048,576 inclusive.
           return integer_in(at(p, "estimatedInputTokens"), 0, kMaxTokenEstimate);
         },
         "Attempt estimate is required"},
        {[](const Payload& p) {
           const auto* v = at(p, "maxOutputTokens");
           return !v || integer_in(v, 1, kMaxTokenEstimate);
         },
         "Invalid output reservation"},
        {[](const Payload& p) {
           // Absence is settled first, because an empty result from number_value then can only
           // mean that the value given is no usable number, which fails.
           if (!p.contains("contextEstimateScale")) return true;
           const auto scale = number_value(at(p, "contextEstimateScale"));
           return scale && *scale >= 1.0 && *scale <= 16.0;  // NaN and infinities fail
         },
         "Invalid context estimate scale"}}},
      {"ResultStorage", {}, {}},
      {"ReportAttempt",
       {"workId", "executorId", "attemptId", "report"},
       {kExecutorIdentity,
        kWorkIdentity,
        kAttemptIdentity,
        {attempt_report, "Attempt report is required"}}},
      {"ExploreProject", {"workId", "executorId"}, {kExecutorIdentity, kWorkIdentity}},
      {"ArchiveResults", {}, {}},
      {"ExecutorStatus", {}, {}},
      {"BeginAuxiliary",
       {"reservationId", "category", "httpAllowance", "runId"},
       {{[](const Payload& p) {
           // All three values are required and share one text. runId is a permitted key of this
           // command but has no rule, so it is neither required nor checked here.
           return identifier_at(p, "reservationId") &&
                  string_is(at(p, "category"),
                            {"probe", "review", "catalog", "history", "compaction"}) &&
                  integer_in(at(p, "httpAllowance"), 1, kMaxHttpAllowance);
         },
         "Invalid auxiliary admission"}}},
      {"ExportResearch", {"runId", "chatId"}, {kRunIdentity, kResearchChat}},
      {"VerifyResearch",
       {"runId", "chatId", "packageId"},
       {kRunIdentity,
        kResearchChat,
        {[](const Payload& p) { return is_package_id(at(p, "packageId")); },
         "Research package identity is required"}}},
      {"ReconcileEffect",
       {"runId", "operationId", "reconciliationId"},
       {kRunIdentity,
        {[](const Payload& p) {
           return identifier_at(p, "operationId") && identifier_at(p, "reconciliationId");
         },
         "Invalid effect reconciliation identity"}}},
      {"Reconciliations", {"runId"}, {kRunIdentity}},
      {"RefreshMailTools", {"runId"}, {kRunIdentity}},
      {"ReadResearchFile", {"workId", "executorId"}, {kExecutorIdentity, kWorkIdentity}},
      {"IncreaseJobQuota",
       {"runId"},
       {{[](const Payload& p) { return identifier_at(p, "runId"); }, kScopedJob}}},
      {"ReconcileHistory",
       {"runId", "reconciliationId", "batch"},
       {kRunIdentity,
        {[](const Payload& p) {
           // The batch is tested for presence before it is dereferenced; unlike the optional
           // budget of Resume, a missing one is refused.
           const auto* batch = at(p, "batch");
           return identifier_at(p, "reconciliationId") && batch && valid_history_batch(*batch);
         },
         "Invalid content-free history metadata"}}},
      {"StoreToolResultPart",
       {"workId", "executorId", "part"},
       {kExecutorIdentity,
        kWorkIdentity,
        {result_part_keys, "Invalid result part"},
        {result_part_index, "Invalid result part index"},
        {result_part_kind, "Invalid result part"}}},
      {"IncreaseResultQuota", {}, {}},
      {"EffectReconciliations", {"runId"}, {kRunIdentity}},
  }};
  return table;
}

// Names match exactly, so "start" finds nothing. If a name stood in the table twice, the first row
// would win.
const Row* find_row(std::string_view name) {
  for (const Row& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

// "command" and "scope" belong to each command and are therefore not listed in the rows.
bool allowed_key(const Row& row, std::string_view key) {
  if (key == "command" || key == "scope") return true;
  for (const auto allowed : row.keys)
    if (allowed == key) return true;
  return false;
}

std::optional<std::string_view> scope_refusal(const Payload& p) {
  const auto* scope = at(p, "scope");
  // A scope that is missing or no object gets a different text from one whose contents are wrong.
  if (!scope || !scope->is_object()) return "Kernel scope is required";
  if (!valid_scope(*scope)) return "Invalid kernel scope";
  return std::nullopt;
}

// The first failing check's text, or nothing; `row` is the command's row
// once the command is known.
std::optional<std::string_view> refusal(const json::value& payload, const Row*& row) {
  const auto* p = payload.if_object();
  if (!p) return "Invalid kernel command";
  const auto* command = at(*p, "command");
  // Sets the caller's pointer as well, which validate needs for the small mark. A command that is
  // missing or not a string ends like an unknown name.
  row = command && command->is_string() ? find_row(command->get_string()) : nullptr;
  if (!row) return "Invalid kernel command";
  // Keys are checked before values, so a misspelled optional key such as "ofset" is refused
  // instead of being silently ignored.
  for (const auto& member : *p)
    if (!allowed_key(*row, member.key())) return "Invalid kernel command fields";
  if (row->name == "Start") {
    // Start alone checks its scope before its own rules.
    if (auto scope = scope_refusal(*p)) return scope;
    // start_refusal counts on the scope having been checked, so it cannot move above the line
    // before.
    if (auto start = start_refusal(*p)) return start;
  } else {
    // The scope comes last here: a Pause with neither runId nor scope answers that the run
    // identity is required.
    for (const Rule& rule : row->rules)
      if (!rule.passes(*p)) return rule.refusal;
    if (auto scope = scope_refusal(*p)) return scope;
  }
  return std::nullopt;
}

// Zero counts as one digit; 1234 is divided three times and gives four.
std::size_t decimal_digits(std::uint64_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

// Adds up the length of the compact text without writing it, which spares a copy of a payload that
// may run to megabytes. It must stay in step with to_json, or the size limit would be applied to a
// wrong number.
std::size_t compact_json_size(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return 4;
    case json::kind::bool_: return v.get_bool() ? 4 : 5;
    case json::kind::int64: {
      const std::int64_t i = v.get_int64();
      // Negated as unsigned, because the smallest int64 has no positive counterpart: it becomes
      // 2^63, 19 digits, plus one for the sign.
      const std::uint64_t magnitude =
          i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
      return decimal_digits(magnitude) + (i < 0 ? 1 : 0);
    }
    case json::kind::uint64: return decimal_digits(v.get_uint64());
    // The length of a double depends on how the writer formats it, so this one kind is really
    // written out.
    case json::kind::double_: return to_json(v).size();
    case json::kind::string: return json_string_size(v.get_string());
    case json::kind::array: {
      const auto& items = v.get_array();
      // Two brackets and a comma between neighbours: [1,22] is 2 + 1 + 1 + 2 = 6. The test for
      // empty keeps size() - 1 from wrapping around.
      std::size_t size = 2 + (items.empty() ? 0 : items.size() - 1);
      for (const auto& item : items) size += compact_json_size(item);
      return size;
    }
    case json::kind::object: {
      const auto& members = v.get_object();
      // Braces and commas as for arrays, and one colon for each member: {"a":1} is 2 + 3 + 1 + 1 =
      // 7.
      std::size_t size = 2 + (members.empty() ? 0 : members.size() - 1);
      for (const auto& member : members)
        size += json_string_size(member.key()) + 1 + compact_json_size(member.value());
      return size;
    }
  }
  return 0;
}

[[nodiscard]] std::expected<void, std::string> validate(const json::value& payload) {
  const Row* row = nullptr;
  if (auto text = refusal(payload, row)) return std::unexpected(std::string(*text));
  // The row is set whenever refusal returns nothing, since an unknown command is itself a refusal.
  if (row->small) return {};
  std::size_t size = 0;
  // A standard exception raised while counting becomes a refusal, so the caller gets an error
  // value instead of an exception.
  try {
    size = compact_json_size(payload);
  } catch (const std::exception&) {
    return std::unexpected(std::string("Invalid kernel request"));
  }
  // A payload of exactly the limit still passes.
  if (size > kMaxPayloadBytes) return std::unexpected(std::string("Kernel request exceeds 4 MiB"));
  return {};
}

}  // namespace zendrik::agent_kernel
