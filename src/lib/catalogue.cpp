/*
 * Turns the catalogue's JSON text into typed rows and finds a row by command name. parse_catalogue
 * reads the document and hands each entry of `commands` to parse_row, which hands each listed
 * parameter to parse_param; text_member does the string checks for all of them. Failures travel up
 * as texts in std::expected and gain context on the way. The first one ends the parse, so the
 * caller gets a complete catalogue or an error, not a partial one.
 */
#include "lib/catalogue.h"

#include <set>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "lib/json.h"

namespace zendrik {
namespace {

namespace json = boost::json;

[[nodiscard]] std::expected<std::string, std::string> text_member(const json::object& o,
                                                                  std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr || !v->is_string())
    return std::unexpected(fmt::format("`{}` must be a string", key));
  return std::string(v->get_string());
}

[[nodiscard]] std::expected<CatalogueParam, std::string> parse_param(const json::value& v) {
  if (!v.is_object()) return std::unexpected(std::string("a parameter must be an object"));
  const auto& o = v.get_object();
  CatalogueParam p;
  // `context` is looked at first and settles the parameter by itself: the application handle and
  // the caller are not taken from the JSON arguments, so no key or type is read.
  if (const auto* ctx = o.if_contains("context")) {
    if (*ctx == "app")
      p.kind = CatalogueParam::Kind::App;
    else if (*ctx == "caller")
      p.kind = CatalogueParam::Kind::Caller;
    else
      return std::unexpected(std::string("unknown context parameter"));
    return p;
  }
  // A state parameter needs two texts: the state's type name, which is matched against the
  // function, and the parameter name, which appears in the missing-state message.
  if (o.contains("state")) {
    auto type = text_member(o, "state");
    auto name = text_member(o, "name");
    if (!type) return std::unexpected(type.error());
    if (!name) return std::unexpected(name.error());
    p.kind = CatalogueParam::Kind::State;
    p.type = *type;
    p.name = *name;
    return p;
  }
  auto key = text_member(o, "key");
  auto type = text_member(o, "type");
  if (!key) return std::unexpected(key.error());
  if (!type) return std::unexpected(type.error());
  p.key = *key;
  p.type = *type;
  if (const auto* opt = o.if_contains("optional")) {
    if (!opt->is_bool()) return std::unexpected(std::string("`optional` must be a boolean"));
    p.optional = opt->get_bool();
  }
  return p;
}

[[nodiscard]] std::expected<CatalogueRow, std::string> parse_row(const json::value& v) {
  if (!v.is_object()) return std::unexpected(std::string("a command must be an object"));
  const auto& o = v.get_object();
  CatalogueRow row;
  auto name = text_member(o, "name");
  if (!name) return std::unexpected(name.error());
  row.name = *name;
  // From here on the name is known, so errors carry it. With the prefix parse_catalogue adds, a
  // bad mode in a row named `open` reads "command catalogue: command `open`: `mode` must be sync
  // or async".
  auto fail = [&](const std::string& why) {
    return std::unexpected(fmt::format("command `{}`: {}", row.name, why));
  };
  const auto* subsystem = o.if_contains("subsystem");
  // Boost.JSON keeps a number written as 3.0 as a double, so only integer notation passes here.
  if (subsystem == nullptr || !subsystem->is_int64()) return fail("`subsystem` must be an integer");
  row.subsystem = static_cast<int>(subsystem->get_int64());
  auto owner = text_member(o, "owner");
  auto mode = text_member(o, "mode");
  auto result = text_member(o, "result");
  if (!owner) return fail(owner.error());
  if (!mode) return fail(mode.error());
  if (!result) return fail(result.error());
  row.owner = *owner;
  if (*mode == "sync")
    row.mode = CommandMode::Sync;
  else if (*mode == "async")
    row.mode = CommandMode::Async;
  else
    return fail("`mode` must be sync or async");
  row.result = *result;
  const auto* params = o.if_contains("params");
  if (params == nullptr || !params->is_array()) return fail("`params` must be an array");
  for (const auto& pv : params->get_array()) {
    auto p = parse_param(pv);
    if (!p) return fail(p.error());
    row.params.push_back(std::move(*p));
  }
  // `error` is mandatory: either the text "text", which leaves error_record empty, or an object
  // naming the record. An absent member ends up in the branch below and is refused.
  if (const auto* error = o.if_contains("error"); error != nullptr && error->is_object()) {
    auto record = text_member(error->get_object(), "record");
    if (!record) return fail(record.error());
    row.error_record = *record;
  } else if (error == nullptr || *error != "text") {
    return fail("`error` must be \"text\" or {\"record\": name}");
  }
  // Optional: without it the row keeps its default, CallerScope::Main.
  if (const auto* callers = o.if_contains("callers")) {
    if (*callers == "main")
      row.callers = CallerScope::Main;
    else if (*callers == "app")
      row.callers = CallerScope::App;
    else
      return fail("`callers` must be main or app");
  }
  return row;
}

}  // namespace

// The pointer refers into `rows`, so it is good only while the catalogue lives and its rows are
// not changed. An unknown name gives nullptr.
const CatalogueRow* Catalogue::find(std::string_view name) const {
  for (const auto& row : rows)
    if (row.name == name) return &row;
  return nullptr;
}

[[nodiscard]] std::expected<Catalogue, std::string> parse_catalogue(std::string_view json_text) {
  auto doc = parse_json(json_text);
  if (!doc) return std::unexpected("command catalogue: " + doc.error());
  const auto* commands = doc->is_object() ? doc->get_object().if_contains("commands") : nullptr;
  if (commands == nullptr || !commands->is_array())
    return std::unexpected(std::string("command catalogue: `commands` must be an array"));
  Catalogue catalogue;
  // Names must be unique because lookups go by name: with two equal rows, find would return the
  // first and the second could not be reached.
  std::set<std::string, std::less<>> seen;
  for (const auto& v : commands->get_array()) {
    auto row = parse_row(v);
    if (!row) return std::unexpected("command catalogue: " + row.error());
    if (!seen.insert(row->name).second)
      return std::unexpected(fmt::format("command catalogue: `{}` appears twice", row->name));
    catalogue.rows.push_back(std::move(*row));
  }
  return catalogue;
}

}  // namespace zendrik
