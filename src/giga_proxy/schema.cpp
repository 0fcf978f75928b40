#include "giga_proxy/schema.h"

#include <boost/json/array.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace zendrik::giga_proxy {
namespace json = boost::json;

namespace {

constexpr std::array<std::string_view, 3> kUnionKeys = {"anyOf", "oneOf", "allOf"};
// The keywords GigaChat takes; every other member of a schema is dropped.
constexpr std::array<std::string_view, 6> kKeptKeys = {"type",  "description", "enum",
                                                       "items", "properties",  "required"};

bool is_kept(std::string_view key) {
  return std::find(kKeptKeys.begin(), kKeptKeys.end(), key) != kKeptKeys.end();
}

// The first branch whose "type" is not the string "null", when that branch
// is an object; a qualifying non-object contributes nothing.
json::object* first_non_null(json::array& branches) {
  for (json::value& branch : branches) {
    json::object* object = branch.if_object();
    const json::value* type = object ? object->if_contains("type") : nullptr;
    if (type && type->is_string() && type->get_string() == "null") continue;
    return object;
  }
  return nullptr;
}

// Union folding: the chosen branch of "anyOf", "oneOf" and "allOf" (in this
// order, each looked up among the schema's own members) fills the kept
// keywords the schema does not have yet. Only kept keywords are moved over,
// since nothing else is read afterwards.
void fold_unions(json::object& schema) {
  for (std::string_view union_key : kUnionKeys) {
    json::value* branches = schema.if_contains(union_key);
    if (!branches || !branches->is_array()) continue;
    json::object* branch = first_non_null(branches->get_array());
    if (!branch) continue;
    for (json::key_value_pair& member : *branch) {
      if (is_kept(member.key()) && !schema.contains(member.key())) {
        json::value taken = std::move(member.value());
        schema.emplace(member.key(), std::move(taken));  // may move `schema`'s table
      }
    }
  }
}

std::string schema_type(const json::object& schema) {
  if (const json::value* type = schema.if_contains("type")) {
    if (type->is_string()) return std::string(type->get_string());
    if (type->is_array()) {
      for (const json::value& candidate : type->get_array()) {
        if (candidate.is_string() && candidate.get_string() != "null") {
          return std::string(candidate.get_string());
        }
      }
    }
  }
  if (schema.contains("properties")) return "object";
  if (schema.contains("items")) return "array";
  return "string";
}

void make_string_schema(json::value& schema) {
  json::object result(1, schema.storage());
  result["type"] = "string";
  schema = std::move(result);
}

void reduce_in_place(json::value& schema);

// Reduces "items" of an array schema in place: a tuple uses its first
// element; no items (null once looked up), or an empty tuple, mean strings.
void reduce_items(json::object& schema) {
  json::value& items = schema["items"];
  if (json::array* tuple = items.if_array()) {
    if (tuple->empty()) {
      make_string_schema(items);
      return;
    }
    json::value first = std::move(tuple->front());
    items = std::move(first);
  }
  reduce_in_place(items);
}

void reduce_object_members(json::object& schema) {
  json::value& properties = schema["properties"];
  if (!properties.is_object()) properties = json::object(schema.storage());
  for (json::key_value_pair& member : properties.get_object()) reduce_in_place(member.value());
  auto required = schema.find("required");
  if (required == schema.end()) return;
  json::array* names = required->value().if_array();
  if (names) {
    const json::object& known = schema.at("properties").get_object();
    for (auto it = names->begin(); it != names->end();) {
      it = it->is_string() && known.contains(it->get_string()) ? it + 1 : names->erase(it);
    }
  }
  if (!names || names->empty()) schema.erase(required);
}

// Replaces `schema` with its reduced form, reusing its members.
void reduce_in_place(json::value& schema) {
  json::object* object = schema.if_object();
  if (!object) {
    make_string_schema(schema);
    return;
  }
  fold_unions(*object);
  const std::string type = schema_type(*object);
  for (auto it = object->begin(); it != object->end();) {
    it = is_kept(it->key()) ? it + 1 : object->erase(it);
  }
  if (auto description = object->find("description");
      description != object->end() && !description->value().is_string()) {
    object->erase(description);
  }
  if (auto values = object->find("enum"); values != object->end()) {
    json::array* list = values->value().if_array();
    if (list) {
      for (auto it = list->begin(); it != list->end();)
        it = it->is_null() ? list->erase(it) : it + 1;
    }
    if (!list || list->empty()) object->erase(values);
  }
  if (type == "array") {
    reduce_items(*object);
  } else {
    object->erase("items");
  }
  if (type == "object") {
    reduce_object_members(*object);
  } else {
    object->erase("properties");
    object->erase("required");
  }
  json::value& stored_type = (*object)["type"];
  if (!stored_type.is_string() || stored_type.get_string() != type) stored_type = type;
}

}  // namespace

json::object giga_schema(const json::value& schema) {
  json::value reduced = schema;
  reduce_in_place(reduced);
  return std::move(reduced.get_object());
}

void reduce_parameters_in_place(json::value& schema) {
  reduce_in_place(schema);
  json::object& result = schema.get_object();
  result["type"] = "object";
  if (!result.contains("properties")) result["properties"] = json::object(schema.storage());
}

json::object giga_parameters(const json::value* schema) {
  json::value reduced = schema ? *schema : json::value(json::object());
  reduce_parameters_in_place(reduced);
  return std::move(reduced.get_object());
}

}  // namespace zendrik::giga_proxy
