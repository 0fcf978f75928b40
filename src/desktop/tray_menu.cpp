/*
 * Builds the tray menu from a TrayState and turns a chosen item back into an action. The item ids
 * link the two halves: tray_menu writes them, and handle_tray_item decodes them through
 * tray_choice, then shows the window, asks for exit or emits an event. The tray itself belongs to
 * an installed TrayHost, which setup_tray, remove_tray and tray_update share through one atomic
 * pointer. The JsonType functions at the end convert TrayState from and to JSON.
 */
#include "desktop/tray_menu.h"

#include <atomic>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "window/window_modes.h"

namespace zendrik::desktop {
namespace {

std::atomic<TrayHost*> installed_host{nullptr};

constexpr std::string_view kActionPrefix = "tray:";

// The built-in texts of the label keys.
std::string_view builtin_label(std::string_view key) {
  // The views point at string literals, so they stay valid after the return. An unknown key makes
  // at() throw, so each key passed to label() needs an entry here.
  static const std::map<std::string_view, std::string_view> texts = {
      {"running", "Runtime работает"},
      {"stopped", "Runtime остановлен"},
      {"model", "Модель"},
      {"noModel", "Модель не загружена"},
      {"start", "Запустить runtime"},
      {"stop", "Остановить runtime"},
      {"load", "Загрузить модель"},
      {"unload", "Выгрузить модель"},
      {"show", "Показать Zendrik Desktop"},
      {"quit", "Выйти"},
  };
  return texts.at(key);
}

// An entry of `labels` is used as it stands, even when it is empty.
std::string label(const TrayState& state, std::string_view key) {
  const auto it = state.labels.find(std::string(key));
  return it != state.labels.end() ? it->second : std::string(builtin_label(key));
}

TrayEntry item(std::string id, std::string text, bool enabled) {
  return {TrayEntry::Kind::Item, std::move(id), std::move(text), enabled, {}};
}

TrayEntry separator() {
  return {TrayEntry::Kind::Separator, {}, {}, true, {}};
}

}  // namespace

// Needs no TrayState, so it can be shown before the first update; it offers only the two items
// that don't depend on the runtime.
std::vector<TrayEntry> starter_tray_menu() {
  return {item("show", std::string(builtin_label("show")), true),
          item("quit", std::string(builtin_label("quit")), true)};
}

std::vector<TrayEntry> tray_menu(const TrayState& state) {
  const auto& loaded = state.loaded_model;
  // With no models the submenu stays in place but is disabled.
  TrayEntry load{TrayEntry::Kind::Submenu, {}, label(state, "load"), !state.models.empty(), {}};
  for (const auto& model : state.models) {
    // The loaded model may be given by name or by id, so both are compared. Its entry is disabled,
    // as loading it again would change nothing in the menu's state.
    const bool is_loaded = loaded && (*loaded == model.name || *loaded == model.id);
    load.children.push_back(item(fmt::format("tray:load:{}", model.id), model.name, !is_loaded));
  }
  // The status lines use "tray-" with a hyphen, so tray_choice doesn't take them for "tray:"
  // actions. Start and stop share one position, chosen by `running`.
  return {
      item("tray-status", label(state, state.running ? "running" : "stopped"), false),
      item("tray-loaded",
           loaded ? fmt::format("{}: {}", label(state, "model"), *loaded) : label(state, "noModel"),
           false),
      separator(),
      state.running ? item("tray:stop", label(state, "stop"), true)
                    : item("tray:start", label(state, "start"), true),
      std::move(load),
      item("tray:unload", label(state, "unload"), loaded.has_value()),
      separator(),
      item("show", label(state, "show"), true),
      separator(),
      item("quit", label(state, "quit"), true),
  };
}

// GTK menu labels with mnemonics take a single underscore as the mark of an access key and a
// double one as a literal underscore, so "my_model" becomes "my__model". Going byte by byte is
// fine for UTF-8, where an underscore byte never occurs inside a longer character.
std::string literal_menu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// "tray:load:qwen:7b" gives action "load" with model "qwen:7b", and "tray:stop" gives action
// "stop" with no model. "tray:load:" gives an empty model text, which is not the same as none.
TrayChoice tray_choice(std::string_view id) {
  if (id == "show") return {TrayChoice::Kind::Show, {}, {}};
  if (id == "quit") return {TrayChoice::Kind::Quit, {}, {}};
  if (!id.starts_with(kActionPrefix)) return {};
  // Every leading "tray:" goes; the rest splits at its first ":", so a
  // model id that holds colons stays whole.
  while (id.starts_with(kActionPrefix)) id.remove_prefix(kActionPrefix.size());
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) return {TrayChoice::Kind::Action, std::string(id), {}};
  return {TrayChoice::Kind::Action, std::string(id.substr(0, colon)),
          std::string(id.substr(colon + 1))};
}

void handle_tray_item(AppHandle& app, std::string_view item_id) {
  const TrayChoice choice = tray_choice(item_id);
  switch (choice.kind) {
    case TrayChoice::Kind::Show: window::show_main_window(); return;
    case TrayChoice::Kind::Quit: app.request_exit(0); return;
    case TrayChoice::Kind::Ignore: return;
    case TrayChoice::Kind::Action: break;
  }
  boost::json::object payload;
  payload["action"] = choice.action;
  // The key is written even without a model, as null, so listeners get the same two fields for
  // every action.
  payload["model"] = choice.model ? Json(*choice.model) : Json(nullptr);
  try {
    app.events().emit(kTrayActionEvent, payload);
  } catch (...) {
    // A failure to emit is not reported.
  }
}

void set_tray_host(TrayHost* host) {
  installed_host.store(host);
}

[[nodiscard]] std::expected<void, std::string> setup_tray() {
  TrayHost* host = installed_host.load();
  // No host, or a tray that already exists, counts as success, so switching the tray on twice
  // creates it once.
  if (!host || host->exists()) return {};
  return host->create();
}

void remove_tray() {
  // The pointer is loaded once, so the check and the call use the same host even if another is
  // installed in between.
  if (TrayHost* host = installed_host.load(); host && host->exists()) host->remove();
}

[[nodiscard]] std::expected<void, std::string> tray_update(const TrayState& state) {
  TrayHost* host = installed_host.load();
  // Without a tray the update is dropped and still succeeds. The state isn't kept here, so a tray
  // created later needs a new update to show it.
  if (!host || !host->exists()) return {};
  return host->set_menu(tray_menu(state));
}

}  // namespace zendrik::desktop

namespace zendrik {
namespace {

std::string field_error(std::string_view key, std::string_view reason) {
  return fmt::format("field `{}`: {}", key, reason);
}

// Reads the four fields from their JSON values (null where absent).
[[nodiscard]] std::expected<desktop::TrayState, std::string> read_tray_fields(const Json* running,
                                                                              const Json* loaded,
                                                                              const Json* models,
                                                                              const Json* labels) {
  desktop::TrayState state;
  // A null pointer means the field was absent, while a JSON null arrives as a value. Fields are
  // checked in order, and the first bad one ends the read.
  if (!running) return std::unexpected(field_error("running", "missing field"));
  auto r = JsonType<bool>::read(*running);
  if (!r) return std::unexpected(field_error("running", r.error()));
  state.running = *r;
  // Absent and null both mean that no model is loaded.
  if (loaded && !loaded->is_null()) {
    auto l = JsonType<std::string>::read(*loaded);
    if (!l) return std::unexpected(field_error("loadedModel", l.error()));
    state.loaded_model = std::move(*l);
  }
  if (models) {  // missing gives none; null is refused like any non-array
    auto m = JsonType<std::vector<desktop::TrayModel>>::read(*models);
    if (!m) return std::unexpected(field_error("models", m.error()));
    state.models = std::move(*m);
  }
  // Required, but it may be an empty object: label() then falls back to the built-in texts.
  if (!labels) return std::unexpected(field_error("labels", "missing field"));
  auto t = JsonType<std::map<std::string, std::string>>::read(*labels);
  if (!t) return std::unexpected(field_error("labels", t.error()));
  state.labels = std::move(*t);
  return state;
}

}  // namespace

// Accepts an object, whose unknown keys are ignored, or an array of the four values in the order
// running, loadedModel, models, labels.
[[nodiscard]] std::expected<desktop::TrayState, std::string> JsonType<desktop::TrayState>::read(
    const Json& v) {
  if (v.is_object()) {
    const auto& o = v.get_object();
    return read_tray_fields(o.if_contains("running"), o.if_contains("loadedModel"),
                            o.if_contains("models"), o.if_contains("labels"));
  }
  if (v.is_array()) {
    const auto& a = v.get_array();
    // Checked before indexing. In this form no field can be absent, so a null in third place is
    // refused rather than read as no models.
    if (a.size() != 4)
      return std::unexpected(
          fmt::format("expected an array of 4 fields, found {} items", a.size()));
    return read_tray_fields(&a[0], &a[1], &a[2], &a[3]);
  }
  return std::unexpected(detail::expected_found("a TrayState record", v));
}

// Writes all four keys, with null for no loaded model, which read() accepts back as none.
Json JsonType<desktop::TrayState>::write(const desktop::TrayState& state) {
  boost::json::object o;
  o["running"] = state.running;
  o["loadedModel"] = state.loaded_model ? Json(*state.loaded_model) : Json(nullptr);
  o["models"] = JsonType<std::vector<desktop::TrayModel>>::write(state.models);
  o["labels"] = JsonType<std::map<std::string, std::string>>::write(state.labels);
  return o;
}

}  // namespace zendrik
