/*
 * Gathers what is known about the runtime into one JSON status object and decides whether a start
 * has to be refused. The status combines the answer of /api/system, the managed child, the port
 * state, the stored error text and the install progress, and settles detail, endpointState, error
 * and state by separate precedence rules. The start check looks only at the child and the port and
 * leaves its refusal in the shared error text, where a later status call picks it up.
 */
#include "runtime_manager/status.h"

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "lib/json.h"
#include "runtime_manager/endpoint.h"
#include "runtime_manager/lookup.h"
#include "runtime_manager/paths.h"
#include "runtime_manager/system_info.h"

#include <fstream>
#include <sstream>

namespace zendrik::runtime_manager {

namespace json = boost::json;

std::optional<std::string> port_block_message(LocalPortState port, std::string_view base) {
  std::string_view message;
  switch (port) {
    case LocalPortState::vacant: return std::nullopt;
    // A port whose state cannot be established blocks just like an occupied one; only a vacant
    // port yields no message.
    case LocalPortState::unknown: message = kPortUnknownText; break;
    case LocalPortState::occupied: message = kPortOccupiedText; break;
  }
  return fmt::format("{} Адрес: {}.", message, base);
}

json::value compute_fallback(const RuntimeOptions& options) {
  if (options.compute && *options.compute != "auto") return nullptr;
  // A missing, unreadable or malformed record ends in JSON null, so the status shows it exactly
  // like a record without a fall-back.
  std::ifstream file(installed_record_path(), std::ios::binary);
  if (!file) return nullptr;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return nullptr;
  auto record = parse_json(text.str());
  if (!record || !record->is_object()) return nullptr;
  const auto& object = record->get_object();
  const auto* variant = object.if_contains("variant");
  if (variant == nullptr || !variant->is_string() || variant->get_string() != "cpu") return nullptr;
  const auto* fallback = object.if_contains("autoFallback");
  if (fallback == nullptr || !fallback->is_object()) return nullptr;
  const auto* from = fallback->get_object().if_contains("fromVariant");
  if (from == nullptr || !from->is_string() || from->get_string() != "vulkan") return nullptr;
  return *fallback;
}

json::value runtime_status_impl(RuntimeState& state, const RuntimeOptions& options) {
  const std::string base = normalize_runtime_url(options.base_url);
  const auto binary = find_runtime_binary();
  auto system = fetch_runtime_system(base, kStatusSystemTimeout.count());
  // Refreshed after the request, which can use up its whole time-out, so pid and managed describe
  // the child after that wait and not before it.
  const auto child = refresh_runtime_child_state(state);

  std::optional<LocalPortState> port;
  if (!system && is_local_url(base)) port = runtime_local_port_state(base);

  std::string error = state.error.with_or([](const std::string& e) { return e; }, std::string());
  // With a living child the port message is left out, but endpointState below still reports what
  // the probe found.
  if (!child && port) {
    if (auto message = port_block_message(*port, base))
      error = with_previous_error(std::move(*message), error);
  }
  const auto install = state.install.with_or([](const std::optional<json::value>& i) { return i; },
                                             std::optional<json::value>());
  const json::object* install_object =
      install && install->is_object() ? &install->get_object() : nullptr;
  auto install_member = [&](std::string_view key) -> const json::value* {
    return install_object ? install_object->if_contains(key) : nullptr;
  };

  json::value detail = nullptr;
  // Presence alone decides here, so an install detail of null still wins. The install's error and
  // state count only when they are strings.
  if (const auto* d = install_member("detail")) {
    detail = *d;
  } else if (system) {
    detail = child ? json::value(fmt::format("pid {}", *child)) : json::value("external process");
  }

  std::string endpoint = "unknown";
  if (system) {
    endpoint = "ready";
  } else if (port) {
    endpoint = port_state_text(*port);
  }

  json::value error_value(error);
  if (const auto* e = install_member("error"); e && e->is_string()) error_value = *e;

  // The first match wins. With no install state, no answer, an empty error and a living child the
  // result is "starting"; a stored error turns the same case into "error". The test reads the
  // local error text, so an install error chosen above does not change the state by itself.
  std::string status_state;
  if (const auto* s = install_member("state"); s && s->is_string()) {
    status_state = s->get_string();
  } else if (system) {
    status_state = "running";
  } else if (!error.empty()) {
    status_state = "error";
  } else if (child) {
    status_state = "starting";
  } else {
    status_state = "stopped";
  }

  // Boost.JSON keeps insertion order: these go in byte order of the keys.
  json::object out;
  out.reserve(13);
  out["binaryFound"] = binary.has_value();
  out["binaryPath"] = binary ? json::value(path_text(*binary)) : json::value(nullptr);
  out["computeFallback"] = compute_fallback(options);
  out["dataDir"] = path_text(platform::runtime_data_dir());
  out["detail"] = std::move(detail);
  out["endpointState"] = endpoint;
  out["error"] = std::move(error_value);
  out["logPath"] = path_text(runtime_log_path());
  out["managed"] = child.has_value();
  out["modelsDir"] = path_text(runtime_models_dir(options.models_dir));
  out["pid"] = child ? json::value(static_cast<std::int64_t>(*child)) : json::value(nullptr);
  out["state"] = status_state;
  out["system"] = system ? std::move(*system) : json::value(nullptr);
  return out;
}

bool runtime_start_blocked(RuntimeState& state, std::string_view base_url) {
  const bool alive = refresh_runtime_child_state(state).has_value();
  const LocalPortState port = runtime_local_port_state(base_url);
  std::optional<std::string> message;
  // A living child blocks even when the port is vacant, which covers a process that has not opened
  // its port yet.
  if (alive) {
    message = fmt::format("{} Адрес: {}.", kAliveText, base_url);
  } else {
    message = port_block_message(port, base_url);
  }
  // Returning before the store keeps an earlier error text in place when the start is allowed.
  if (!message) return false;
  (void)state.error.with([&](std::string& error) { error = std::move(*message); });
  return true;
}

}  // namespace zendrik::runtime_manager
