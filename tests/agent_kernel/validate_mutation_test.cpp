// A bounded, fixed-seed mutation run over the valid samples: the gate never
// crashes, its size measure equals the writer's output length, and whatever
// it accepts carries only the documented keys (top level, the Start request,
// its binding and its configuration).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "agent_kernel/validate.h"
#include "kernel_samples.h"
#include "lib/json.h"

namespace zendrik::agent_kernel {
namespace {

namespace json = boost::json;

// Feeds randomly edited copies of valid commands to validate. Each round draws a command, applies
// one to three edits from the value and key pools, compares compact_json_size with the real output
// and, if the payload is accepted, checks its keys against the sets below. One generator drives
// every choice, so the fixed seed repeats a run, while a new pool entry can change all rounds.
constexpr int kRounds = 20'000;
constexpr std::uint32_t kSeed = 20'260'519;

// The transparent std::less<> lets only_keys search these sets by string_view without building a
// string.
const std::set<std::string, std::less<>> kRequestKeys{
    "text",       "messages",   "tools",     "binding",     "assistantId",
    "storageKey", "toolRoutes", "userInput", "sourcePaths", "sources"};
const std::set<std::string, std::less<>> kBindingKeys{
    "model",         "provider",       "baseUrl",         "modelMode",     "modelParameters",
    "modelRevision", "modelSourceUrl", "contextSize",     "contextMode",   "max_tokens",
    "temperature",   "think",          "reasoningEffort", "supportsTools", "supportsVision",
    "cwd",           "accessMode",     "exposedToolIds"};
const std::set<std::string, std::less<>> kConfigKeys{
    "modelId",  "profile",          "allowedTools", "maxSteps",        "recoverToolErrors",
    "recovery", "completion",       "task",         "executionBudget", "research",
    "planning", "modelAdjustments", "executor"};

// Boost.JSON keeps signed, unsigned and double numbers as separate kinds, so 10.0 is not just
// another integer here. 9007199254740992 is 2^53, past which a double can no longer hold every
// integer.
std::vector<json::value> value_pool() {
  return {nullptr,
          true,
          std::int64_t{0},
          -1,
          1,
          7,
          129,
          json::value(std::uint64_t{9'007'199'254'740'992ULL}),
          json::value(std::uint64_t{18'446'744'073'709'551'615ULL}),
          json::value(std::int64_t{INT64_MIN}),
          10.0,
          -0.0,
          1e300,
          0.1,
          -1.5e-7,
          json::value(std::int64_t{-9'007'199'254'740'993}),
          "",
          " ",
          "a",
          "a\x01",
          "q\"\\\b\f\n\r\t\x1f\x7f",
          "\xC2\x85",
          "\xC2\xA0x",
          json::string(std::string_view("\0", 1)),
          "/etc/../x",
          "http://u@h/?q#f",
          "workspace",
          json::string(std::string(300, 'z')),
          json::array{},
          json::array{json::object{{"id", "t1"}}},
          json::object{},
          json::object{{"version", 1}},
          json::object{{"accountId", "a"}, {"workspaceId", "w"}}};
}

// The set drops names that several lists share and sorts the rest, so an index drawn later means
// the same key in every run. Pooling all lists lets a key that is valid in one object land in
// another where it is not.
std::vector<std::string> key_pool() {
  std::set<std::string> keys{"apiKey", "token", "command", "scope", "id", "version"};
  for (const auto& [command, list] : test::allowed_keys()) keys.insert(list.begin(), list.end());
  keys.insert(kRequestKeys.begin(), kRequestKeys.end());
  keys.insert(kBindingKeys.begin(), kBindingKeys.end());
  keys.insert(kConfigKeys.begin(), kConfigKeys.end());
  return {keys.begin(), keys.end()};
}

// Lists a node before its children: {"a":[1,2]} gives the object, the array, 1 and 2. The pointers
// lead into the tree itself and may dangle once a container in it changes.
void collect(json::value& v, std::vector<json::value*>& out) {
  out.push_back(&v);
  if (auto* o = v.if_object())
    for (auto& member : *o) collect(member.value(), out);
  else if (auto* a = v.if_array())
    for (auto& item : *a) collect(item, out);
}

// Makes at most one edit. The nodes are collected afresh on each call because an earlier edit may
// have moved them, and the root is always among them, so the modulus is never zero. Cases 1 to 3
// do nothing when the target is of the wrong kind, which leaves some samples untouched.
void mutate(json::value& root, std::mt19937& rng, const std::vector<json::value>& values,
            const std::vector<std::string>& keys) {
  std::vector<json::value*> nodes;
  collect(root, nodes);
  json::value& target = *nodes[rng() % nodes.size()];
  switch (rng() % 4) {
    // The target may be the root, so the payload need not be an object afterwards.
    case 0: target = values[rng() % values.size()]; break;
    case 1:
      // A key already present has its value replaced; otherwise the member is added.
      if (auto* o = target.if_object())
        (*o)[keys[rng() % keys.size()]] = values[rng() % values.size()];
      break;
    case 2:
      // Without the test for empty, the modulus below would be zero.
      if (auto* o = target.if_object(); o && !o->empty())
        o->erase(std::next(o->begin(), static_cast<std::ptrdiff_t>(rng() % o->size())));
      break;
    case 3:
      if (auto* a = target.if_array()) a->push_back(values[rng() % values.size()]);
      break;
  }
}

// A missing value or one that is no object passes, having no keys to judge. Nested objects are not
// entered and need a call of their own.
bool only_keys(const json::value* v, const std::set<std::string, std::less<>>& allowed) {
  if (!v || !v->is_object()) return true;
  for (const auto& member : v->get_object())
    if (!allowed.contains(std::string_view(member.key()))) return false;
  return true;
}

TEST(KernelValidate, MutatedSamplesNeverCrashAndAcceptOnlyListedKeys) {
  std::mt19937 rng(kSeed);
  const auto values = value_pool();
  const auto keys = key_pool();
  std::vector<std::string> commands;
  for (const auto& [command, list] : test::allowed_keys()) commands.push_back(command);
  int accepted = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string& command = commands[rng() % commands.size()];
    json::value payload = test::sample(command);
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < edits; ++i) mutate(payload, rng, values, keys);
    // The gate's size measure is the writer's length, whatever was accepted.
    ASSERT_EQ(compact_json_size(payload), to_json(payload).size()) << json::serialize(payload);
    if (!validate(payload)) continue;
    ++accepted;
    const auto& object = payload.as_object();
    // Read back from the payload, since an edit may have replaced the command drawn above.
    const std::string name(object.at("command").as_string());
    const auto row = test::allowed_keys().find(name);
    ASSERT_NE(row, test::allowed_keys().end()) << name;
    std::set<std::string, std::less<>> allowed(row->second.begin(), row->second.end());
    // These two are allowed for every command, on top of its own row.
    allowed.insert({"command", "scope"});
    ASSERT_TRUE(only_keys(&payload, allowed)) << json::serialize(payload);
    if (name == "Start") {
      const auto* request = object.if_contains("request");
      ASSERT_TRUE(only_keys(request, kRequestKeys)) << json::serialize(payload);
      ASSERT_TRUE(only_keys(request->as_object().if_contains("binding"), kBindingKeys))
          << json::serialize(payload);
      ASSERT_TRUE(only_keys(object.if_contains("config"), kConfigKeys)) << json::serialize(payload);
    }
  }
  // The run is meaningful only when both outcomes occur.
  EXPECT_GT(accepted, kRounds / 20);
  // Together the bounds ask for 1,001 to 19,999 accepted rounds out of 20,000.
  EXPECT_LT(accepted, kRounds);
}

}  // namespace
}  // namespace zendrik::agent_kernel
