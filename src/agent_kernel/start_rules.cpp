/*
 * Decides whether the JSON payload that starts a run has an acceptable shape, and answers with the
 * first refusal sentence, or nothing when it passes. start_refusal runs the checks in a fixed
 * order: identities, the request's keys, its input, source authorization, tool routes, the run
 * config and last the model binding. The order matters, because the route check reads the tools
 * array without testing it again, relying on the input check before it. The payload is only read,
 * so the string views the helpers collect stay valid while they run.
 */
#include "agent_kernel/start_rules.h"

#include <unordered_set>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>

#include "agent_kernel/value_rules.h"
#include "platform/text.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;

namespace {

constexpr std::size_t kTextBytes = 524'288;
constexpr std::size_t kMaxMessages = 512;
constexpr std::size_t kMaxTools = 512;
constexpr std::size_t kMaxAllowedTools = 512;
constexpr std::size_t kMaxModelModeBytes = 64;
constexpr std::size_t kMaxModelParameters = 64;
constexpr std::size_t kMaxEndpointBytes = 4'096;
constexpr std::uint64_t kMaxSteps = kSafeIntegerLimit - 1;

std::string_view text_view(const json::string& s) {
  return {s.data(), s.size()};
}

const json::object* object_of(const json::value* value) {
  return value ? value->if_object() : nullptr;
}

bool is_string_equal(const json::value* value, std::string_view text) {
  const auto* s = value ? value->if_string() : nullptr;
  return s && text_view(*s) == text;
}

// An array of at most `max` items, each an object.
bool array_of_objects(const json::value* value, std::size_t max) {
  const auto* a = value ? value->if_array() : nullptr;
  if (!a || a->size() > max) return false;
  for (const auto& item : *a)
    if (!item.is_object()) return false;
  return true;
}

bool optional_object(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return !v || v->is_object();
}

// Sizes are counted in bytes, not characters, and a blank text is refused even within the limit.
bool request_input(const json::object& request) {
  const auto* text = request.if_contains("text");
  const auto* t = text ? text->if_string() : nullptr;
  return t && t->size() <= kTextBytes && !platform::is_blank(text_view(*t)) &&
         array_of_objects(request.if_contains("messages"), kMaxMessages) &&
         array_of_objects(request.if_contains("tools"), kMaxTools) &&
         is_identifier(request.if_contains("assistantId")) &&
         is_identifier(request.if_contains("storageKey"));
}

bool source_set(const json::value& value) {
  const auto* o = value.if_object();
  // Three members in all, each looked up by name below, leave no room for an unknown key.
  if (!o || o->size() != 3) return false;
  if (unsigned_integer(o->if_contains("version")) != 1u) return false;
  const auto* workspace = o->if_contains("workspace");
  if (!workspace || !(workspace->is_null() || valid_source_descriptor(*workspace, true)))
    return false;
  const auto* entries_value = o->if_contains("entries");
  const auto* entries = entries_value ? entries_value->if_array() : nullptr;
  if (!entries || entries->size() > 16) return false;
  std::unordered_set<std::string_view> ids;
  for (const auto& entry : *entries) {
    if (!valid_source_descriptor(entry, false)) return false;
    // insert reports false for an id already seen, so two entries with the same id refuse the
    // whole set.
    if (!ids.insert(text_view(entry.get_object().at("id").get_string())).second) return false;
  }
  return true;
}

bool source_authorization(const json::object& request) {
  const auto* input = request.if_contains("userInput");
  if (input && !is_user_input(input)) return false;
  const auto* paths = request.if_contains("sourcePaths");
  if (paths && !valid_source_paths(*paths)) return false;
  const auto* sources = request.if_contains("sources");
  if (sources && !source_set(*sources)) return false;
  // The two forms of source list exclude each other: either one alone passes, neither passes, and
  // both together are refused even when each is well formed.
  return !(paths && sources);
}

bool is_boolean_if_present(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return !v || v->is_bool();
}

bool tool_route(const json::value& value) {
  const auto* route = value.if_object();
  if (!route || !keys_among(*route, {"id", "name", "pinned", "serverId", "permission",
                                     "annotations", "connectionBinding"}))
    return false;
  // A route may leave its permission out, but a given one has to match one of the three words
  // exactly, so "Allow" is refused.
  if (const auto* p = route->if_contains("permission");
      p &&
      !(is_string_equal(p, "allow") || is_string_equal(p, "deny") || is_string_equal(p, "ask")))
    return false;
  if (!is_boolean_if_present(*route, "pinned")) return false;
  if (const auto* a = route->if_contains("annotations")) {
    const auto* hints = a->if_object();
    if (!hints ||
        !keys_among(*hints, {"readOnlyHint", "idempotentHint", "destructiveHint", "openWorldHint"}))
      return false;
    // Hints may be missing, yet a present one must be a real boolean: null, 0 or "true" refuses
    // the route.
    for (const auto& hint : *hints)
      if (!hint.value().is_bool()) return false;
  }
  if (const auto* b = route->if_contains("connectionBinding")) {
    // A null binding is refused: it would hide that the route had one.
    const auto* binding = b->if_object();
    if (!binding || binding->size() != 2 || !is_identifier(binding->if_contains("generation")) ||
        !is_package_id(binding->if_contains("configDigest")))
      return false;
  }
  return is_identifier(route->if_contains("id")) && is_identifier(route->if_contains("serverId")) &&
         is_identifier(route->if_contains("name"));
}

bool tool_routes(const json::object& request) {
  const auto* routes_value = request.if_contains("toolRoutes");
  if (!routes_value) return true;
  const auto* routes = routes_value->if_array();
  const auto& tools = request.at("tools").get_array();
  // Equal counts, together with the uniqueness and membership tests below, make routes and tools
  // match one to one. With tools a and b, routes b and a pass, while a and a fail on the repeat.
  if (!routes || routes->size() != tools.size()) return false;
  // Tools without a string id add nothing and repeated ids collapse, so this set can be smaller
  // than the tool count. For tools a and a it holds one id, and two distinct routes can then never
  // both be found.
  std::unordered_set<std::string_view> tool_ids;
  for (const auto& tool : tools)
    if (const auto* id = tool.get_object().if_contains("id"); id && id->is_string())
      tool_ids.insert(text_view(id->get_string()));
  std::unordered_set<std::string_view> seen;
  for (const auto& route : *routes) {
    if (!tool_route(route)) return false;
    const std::string_view id = text_view(route.get_object().at("id").get_string());
    if (!seen.insert(id).second || !tool_ids.contains(id)) return false;
  }
  return true;
}

bool run_config(const json::value* value) {
  const auto* config = object_of(value);
  if (!config ||
      !keys_among(*config, {"modelId", "profile", "allowedTools", "maxSteps", "recoverToolErrors",
                            "recovery", "completion", "task", "executionBudget", "research",
                            "planning", "modelAdjustments", "executor"}))
    return false;
  if (!is_identifier(config->if_contains("modelId"))) return false;
  if (const auto* e = config->if_contains("executor"); e && !is_string_equal(e, "background-v1"))
    return false;
  const auto* profile = object_of(config->if_contains("profile"));
  if (!profile) return false;
  const auto* allowed_value = config->if_contains("allowedTools");
  const auto* allowed = allowed_value ? allowed_value->if_array() : nullptr;
  if (!allowed || allowed->size() > kMaxAllowedTools) return false;
  for (const auto& tool : *allowed)
    if (!tool.is_string()) return false;
  // Taken before the task key itself is checked: a task that is null or not an object counts as no
  // task here, and is refused by the loop further down.
  const bool has_task = object_of(config->if_contains("task")) != nullptr;
  const auto* steps = config->if_contains("maxSteps");
  // An explicit null passes only beside a task object; leaving the key out fails either way.
  if (!steps || !(integer_in(steps, 1, kMaxSteps) || (steps->is_null() && has_task))) return false;
  if (!is_boolean_if_present(*config, "recoverToolErrors")) return false;
  for (const auto key : {"recovery", "completion", "task", "modelAdjustments"})
    if (!optional_object(*config, key)) return false;
  if (const auto* budget = config->if_contains("executionBudget"); budget && !valid_budget(*budget))
    return false;
  if (const auto* p = config->if_contains("planning")) {
    const auto* planning = p->if_object();
    if (!planning || planning->size() != 2 ||
        unsigned_integer(planning->if_contains("version")) != 1u ||
        !(is_string_equal(planning->if_contains("approval"), "none") ||
          is_string_equal(planning->if_contains("approval"), "before_changes")) ||
        !has_task)
      return false;
  }
  // Research holds a version alone and is tied to the profile: it passes only when the profile's
  // id is "research". The reverse is not required, so that profile may come without this key.
  if (const auto* r = config->if_contains("research")) {
    const auto* research = r->if_object();
    if (!research || research->size() != 1 ||
        unsigned_integer(research->if_contains("version")) != 1u ||
        !is_string_equal(profile->if_contains("id"), "research"))
      return false;
  }
  return true;
}

bool model_parameters(const json::value& value) {
  const auto* list = value.if_array();
  if (!list || list->size() > kMaxModelParameters) return false;
  std::unordered_set<std::string_view> seen;
  for (const auto& item : *list) {
    const auto* s = item.if_string();
    // Emptiness is ruled out here, before name[0] is read below. The 64 bounds the bytes of one
    // name, while kMaxModelParameters bounds how many names there are.
    if (!s || s->empty() || s->size() > 64) return false;
    const std::string_view name = text_view(*s);
    // The first character must be a lowercase letter, and later ones may also be digits or
    // underscores: "top_p" and "k2" pass, while "2k", "_p" and "Top" do not.
    if (name[0] < 'a' || name[0] > 'z') return false;
    for (const char c : name)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    if (!seen.insert(name).second) return false;
  }
  return true;
}

std::optional<std::string_view> binding_refusal(const json::value* value) {
  const auto* binding = object_of(value);
  if (!binding) return "Invalid model binding";
  // A closed list of names keeps a credential field from riding along: an unlisted key refuses the
  // binding whatever its value.
  if (!keys_among(*binding,
                  {"model", "provider", "baseUrl", "modelMode", "modelParameters", "modelRevision",
                   "modelSourceUrl", "contextSize", "contextMode", "max_tokens", "temperature",
                   "think", "reasoningEffort", "supportsTools", "supportsVision", "cwd",
                   "accessMode", "exposedToolIds"}))
    return "Invalid model binding; credentials are forbidden";
  // Model and provider must be present; the tests after this one apply to a member only when it is
  // given.
  if (!is_identifier(binding->if_contains("model")) ||
      !is_identifier(binding->if_contains("provider")))
    return "Invalid model identity";
  if (const auto* mode = binding->if_contains("modelMode");
      mode && !(mode->is_string() && mode->get_string().size() <= kMaxModelModeBytes))
    return "Invalid model protocol";
  if (const auto* p = binding->if_contains("modelParameters"); p && !model_parameters(*p))
    return "Invalid model parameters";
  if (const auto* r = binding->if_contains("modelRevision"); r && !is_plain_label(r))
    return "Invalid model revision";
  for (const auto key : {"baseUrl", "modelSourceUrl"})
    if (const auto* url = binding->if_contains(key))
      if (auto refusal = endpoint_refusal(*url)) return refusal;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> endpoint_refusal(const json::value& url) {
  const auto* s = url.if_string();
  if (!s || s->size() > kMaxEndpointBytes) return "Invalid provider endpoint";
  // parse_uri demands a scheme: a relative reference never parses.
  const auto parsed = boost::urls::parse_uri(text_view(*s));
  if (!parsed) return "Invalid provider endpoint";
  const auto scheme = parsed->scheme_id();
  // Secrets can sit in a URL's user info, query or fragment, so all three are refused: a URL
  // ending in /v1 passes, one ending in /v1?k=1 does not. An empty query still counts, so a bare
  // trailing "?" is refused too. Another scheme, such as ftp, gets this same text.
  if ((scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) ||
      parsed->has_userinfo() || parsed->has_query() || parsed->has_fragment())
    return "Provider URL credentials are forbidden";
  return std::nullopt;
}

std::optional<std::string_view> start_refusal(const json::object& payload) {
  if (!is_identifier(payload.if_contains("commandId")) ||
      !is_identifier(payload.if_contains("chatId")))
    return "Kernel command and chat identities are required";
  const auto* request = object_of(payload.if_contains("request"));
  if (!request) return "Invalid kernel request";
  // This loop looks for missing keys and the next test for unknown ones; both give the same text.
  for (const auto key : {"text", "messages", "tools", "binding", "assistantId", "storageKey"})
    if (!request->contains(key)) return "Invalid kernel request fields; credentials are forbidden";
  if (!keys_among(*request, {"text", "messages", "tools", "binding", "assistantId", "storageKey",
                             "toolRoutes", "userInput", "sourcePaths", "sources"}))
    return "Invalid kernel request fields; credentials are forbidden";
  if (!request_input(*request)) return "Invalid kernel input";
  if (!source_authorization(*request)) return "Invalid source authorization or direct user input";
  if (!tool_routes(*request)) return "Invalid kernel tool routes";
  if (!run_config(payload.if_contains("config"))) return "Invalid kernel config";
  // The binding check picks its own sentence, which is passed on as it is, whereas each check
  // above turns a plain false into one fixed text.
  return binding_refusal(request->if_contains("binding"));
}

}  // namespace zendrik::agent_kernel
