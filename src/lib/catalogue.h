// The command catalogue: every command the interface may invoke, with its
// mode, parameters, result and who may call it. It is compiled into the
// program from app-config/commands.json.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik {

enum class CommandMode { Sync, Async };
enum class CallerScope { Main, App };

struct CatalogueParam {
  enum class Kind { Json, App, Caller, State };
  Kind kind = Kind::Json;
  std::string key;   // Json: the camelCase key
  std::string type;  // Json: the type name; State: the state type's name
  std::string name;  // State: the parameter name used in the missing-state text
  bool optional = false;
};

struct CatalogueRow {
  std::string name;
  int subsystem = 0;
  std::string owner;  // the src/ area that owns the command function
  CommandMode mode = CommandMode::Async;
  std::vector<CatalogueParam> params;
  std::string result;
  std::optional<std::string> error_record;  // set when failures are a record, not a text
  CallerScope callers = CallerScope::Main;
};

struct Catalogue {
  std::vector<CatalogueRow> rows;
  const CatalogueRow* find(std::string_view name) const;
};

// Parses catalogue text; the error names the row and field at fault.
[[nodiscard]] std::expected<Catalogue, std::string> parse_catalogue(std::string_view json_text);

// The catalogue compiled into this program.
std::string_view builtin_catalogue_text();

}  // namespace zendrik
