/*
 * Splits a name such as `plugin:path|join` into a plug-in and a command and hands it to that
 * plug-in's handler. The handler reads its arguments through Args and returns an Answer, or
 * nothing when it does not know the command. An argument that is missing or of the wrong type
 * leaves the handler as an ArgError, which run_plugin_command turns into a failed answer. Nothing
 * is kept between calls here: events and process control are reached through the PluginContext.
 */
#include "shell/plugin_commands.h"

#include <fmt/format.h>
#include <boost/json.hpp>

#include "lib/command_invoke.h"
#include "lib/json.h"
#include "shell/app_config.h"
#include "shell/path_ops.h"

namespace zendrik::shell {
namespace {

namespace json = boost::json;

// Thrown by value and caught in run_plugin_command alone, so code that reads arguments has to run
// inside its try block.
struct ArgError {
  std::string text;
};

// Arguments of one call, read with the dispatcher's texts.
class Args {
 public:
  // Arguments that are not an object leave object_ null. Every key then counts as missing, so
  // commands that need no argument still work.
  Args(std::string_view command, const json::value& args) : command_(command) {
    if (args.is_object()) object_ = &args.get_object();
  }

  // A JSON null counts as absent: `"ext": null` reads the same as no `ext`.
  const json::value* find(std::string_view key) const {
    if (!object_) return nullptr;
    const auto* v = object_->if_contains(key);
    return v && !v->is_null() ? v : nullptr;
  }
  const json::value& required(std::string_view key) const {
    const auto* v = find(key);
    if (!v) throw ArgError{missing_key_text(command_, key)};
    return *v;
  }
  std::string text(std::string_view key) const {
    const auto& v = required(key);
    if (!v.is_string()) throw invalid(key, "expected a string");
    return std::string(v.get_string());
  }
  // Only an absent or null key gives nothing; a value of another type still throws through text().
  std::optional<std::string> optional_text(std::string_view key) const {
    if (!find(key)) return std::nullopt;
    return text(key);
  }
  std::vector<std::string> texts(std::string_view key) const {
    const auto& v = required(key);
    if (!v.is_array()) throw invalid(key, "expected a sequence");
    std::vector<std::string> out;
    for (const auto& item : v.get_array()) {
      if (!item.is_string()) throw invalid(key, "expected a string");
      out.emplace_back(item.get_string());
    }
    return out;
  }
  // A number can be held as signed or unsigned, so both forms are accepted while they fit 64
  // signed bits. A fraction such as 5.5 is held as a double and refused.
  std::int64_t integer(std::string_view key) const {
    const auto& v = required(key);
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64() && v.get_uint64() <= INT64_MAX)
      return static_cast<std::int64_t>(v.get_uint64());
    throw invalid(key, "expected an integer");
  }
  // Returns the error rather than throwing it; the caller writes the throw.
  ArgError invalid(std::string_view key, std::string_view reason) const {
    return ArgError{invalid_args_text(key, command_, reason)};
  }

 private:
  // Both members refer to the caller's data, so an Args must not outlive the call it was made for.
  std::string_view command_;
  const json::object* object_ = nullptr;
};

Answer ok(json::value v) {
  return {true, std::move(v)};
}
Answer fail(std::string_view text) {
  return {false, json::string(text)};
}

// Takes no Args: whatever a page passes to these queries is ignored and cannot make them fail.
std::optional<Answer> app_command(std::string_view cmd) {
  const auto& config = app_config();
  if (cmd == "version") return ok(json::string(config.version));
  if (cmd == "name") return ok(json::string(config.product_name));
  if (cmd == "identifier") return ok(json::string(config.identifier));
  if (cmd == "shell_version") return ok(json::string(kShellVersion));
  return std::nullopt;
}

std::optional<Answer> path_command(PluginContext& context, std::string_view cmd, const Args& a) {
  // The temporary strings live until the whole expression ends, so basename may take them as
  // views. A missing `ext` becomes an empty one.
  if (cmd == "basename")
    return ok(
        json::string(path_ops::basename(a.text("path"), a.optional_text("ext").value_or(""))));
  if (cmd == "dirname") return ok(json::string(path_ops::dirname(a.text("path"))));
  if (cmd == "extname") return ok(json::string(path_ops::extname(a.text("path"))));
  if (cmd == "is_absolute") return ok(path_ops::is_absolute(a.text("path")));
  if (cmd == "normalize") return ok(json::string(path_ops::normalize(a.text("path"))));
  if (cmd == "join") return ok(json::string(path_ops::join(a.texts("paths"))));
  if (cmd == "resolve")
    return ok(json::string(path_ops::resolve(a.texts("paths"), context.working_dir.string())));
  if (cmd == "resolve_directory") {
    const auto& dir = a.required("directory");
    // Stays empty for an unknown name or number and for other types such as a boolean; all of them
    // end in the same "unknown path" answer.
    std::optional<path_ops::Folder> folder;
    if (dir.is_string()) folder = path_ops::folder_named(dir.get_string());
    if (dir.is_int64()) folder = path_ops::folder_numbered(dir.get_int64());
    if (!folder) return fail(fmt::format("unknown path: {}", to_json(dir)));
    auto base = path_ops::folder_path(*folder, context.executable_dir).string();
    const auto rest = a.optional_text("path");
    // Without a `path`, or with an empty one, the folder is returned as it is and does not pass
    // through join.
    return ok(json::string(rest && !rest->empty() ? path_ops::join({base, *rest}) : base));
  }
  return std::nullopt;
}

// Accepts a missing target, a plain label such as "main", or an object with a `kind`. A result
// without a label means no particular target; for kinds other than "Any" and "App" only the label
// is carried on.
ListenTarget listen_target(const Args& a) {
  const auto* t = a.find("target");
  if (!t) return {};
  if (t->is_string()) return {std::string(t->get_string())};
  if (!t->is_object()) throw a.invalid("target", "expected an event target");
  const auto& o = t->get_object();
  const auto* kind = o.if_contains("kind");
  if (!kind || !kind->is_string()) throw a.invalid("target", "missing field `kind`");
  const std::string_view k = kind->get_string();
  // These two kinds need no label, so they must be handled before the label is demanded.
  if (k == "Any" || k == "App") return {};
  const auto* label = o.if_contains("label");
  if (!label || !label->is_string()) throw a.invalid("target", "missing field `label`");
  return {std::string(label->get_string())};
}

// Checks the name before the event hub sees it; listen, unlisten, emit and emit_to all get their
// name here.
std::string event_name(const Args& a) {
  auto name = a.text("event");
  if (!is_valid_event_name(name)) throw ArgError{std::string(kInvalidEventNameText)};
  return name;
}

// A missing payload and an explicit null both go out as the text `null`.
std::string payload_text(const Args& a) {
  const auto* p = a.find("payload");
  return p ? to_json(*p) : "null";
}

std::optional<Answer> event_command(PluginContext& context, std::string_view cmd, const Args& a,
                                    const Caller& caller) {
  if (cmd == "listen") {
    const auto event = event_name(a);
    const auto target = listen_target(a);
    const auto handler = a.integer("handler");
    // Must come before the cast: -1 would turn into 18446744073709551615 as an unsigned id.
    if (handler < 0) throw a.invalid("handler", "expected a callback id");
    return ok(context.events.listen(caller.webview_label, event, target,
                                    static_cast<std::uint64_t>(handler)));
  }
  if (cmd == "unlisten") {
    const auto event = event_name(a);
    const auto id = a.integer("eventId");
    // A negative id is skipped for the same reason, yet the page still gets a success.
    if (id >= 0)
      context.events.unlisten(caller.webview_label, event, static_cast<std::uint64_t>(id));
    return ok(nullptr);
  }
  if (cmd == "emit") {
    context.events.emit(event_name(a), payload_text(a));
    return ok(nullptr);
  }
  if (cmd == "emit_to") {
    const auto target = listen_target(a);
    const auto event = event_name(a);
    // A target without a label, such as `{"kind":"Any"}`, makes emit_to behave like emit.
    if (target.label)
      context.events.emit_to(*target.label, event, payload_text(a));
    else
      context.events.emit(event, payload_text(a));
    return ok(nullptr);
  }
  return std::nullopt;
}

std::optional<Answer> process_command(PluginContext& context, std::string_view cmd, const Args& a) {
  if (cmd == "exit") {
    // A missing or null `code` means 0; a `code` that is not an integer throws before the exit is
    // requested.
    const auto code = a.find("code") ? a.integer("code") : 0;
    context.process.exit(static_cast<int>(code));
    return ok(nullptr);
  }
  if (cmd == "restart") {
    context.process.restart();
    return ok(nullptr);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Answer> run_plugin_command(PluginContext& context, std::string_view name,
                                         const json::value& args, const Caller& caller) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const auto rest = name.substr(kPrefix.size());
  // The first bar separates the two names, so `plugin:event|emit|x` gives the command `emit|x`,
  // which matches nothing.
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const auto plugin = rest.substr(0, bar);
  const auto cmd = rest.substr(bar + 1);
  // Gets the full name, prefix included, because the error texts quote it.
  const Args a(name, args);
  try {
    if (plugin == "app") return app_command(cmd);
    if (plugin == "path") return path_command(context, cmd, a);
    if (plugin == "event") return event_command(context, cmd, a, caller);
    if (plugin == "process") return process_command(context, cmd, a);
  } catch (const ArgError& e) {
    return fail(e.text);
  }
  // Reached for an unknown plug-in; a known command with bad arguments has already returned a
  // failed answer instead.
  return std::nullopt;
}

}  // namespace zendrik::shell
