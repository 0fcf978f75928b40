// The tray icon's menu, free of any toolkit: the state the interface sends
// with `tray_update`, the entries built from it, what a chosen item means,
// and the host (implemented by the shell) that shows the icon.
//
// The interface assembles the whole menu state (runtime status, models,
// translated labels); the native side only turns it into entries and
// reports a choice back as the event "tray-action". Showing the main window
// and quitting are the only choices handled natively.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/app_context.h"
#include "lib/command_types.h"

namespace zendrik::desktop {

inline constexpr std::string_view kTrayId = "zendrik-desktop-tray";
inline constexpr std::string_view kTrayTooltip = "Zendrik Desktop";
inline constexpr std::string_view kTrayActionEvent = "tray-action";

// One model the load submenu offers.
struct TrayModel {
  static constexpr std::string_view kRecordName = "TrayModel";
  std::string id;
  std::string name;
  static constexpr auto record_fields() {
    return std::tuple{field("id", &TrayModel::id), field("name", &TrayModel::name)};
  }
};

// The argument `state` of tray_update. Read by its own JsonType below,
// because `models` may be missing (empty) but not null.
struct TrayState {
  bool running = false;
  std::optional<std::string> loaded_model;
  std::vector<TrayModel> models;
  std::map<std::string, std::string> labels;
};

struct TrayEntry {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;  // empty for separators and the submenu
  std::string text;
  bool enabled = true;
  std::vector<TrayEntry> children;  // the submenu's items
  bool operator==(const TrayEntry&) const = default;
};

// The two items shown until the interface's first tray_update.
std::vector<TrayEntry> starter_tray_menu();

// The ten entries of a tray_update: status, loaded model, separator,
// start/stop, load submenu, unload, separator, show, separator, quit.
std::vector<TrayEntry> tray_menu(const TrayState& state);

// A text as a dbusmenu label shows it literally: "_" marks a mnemonic
// there, so each one is doubled.
std::string literal_menu_label(std::string_view text);

// What activating an item with this id means.
struct TrayChoice {
  enum class Kind { Show, Quit, Action, Ignore };
  Kind kind = Kind::Ignore;
  std::string action;                // Kind::Action only
  std::optional<std::string> model;  // Kind::Action only
  bool operator==(const TrayChoice&) const = default;
};
TrayChoice tray_choice(std::string_view item_id);

// Carries out a choice: shows the main window, asks the application to
// exit with code 0, or emits "tray-action" {action, model}. Main thread.
void handle_tray_item(AppHandle& app, std::string_view item_id);

// The tray icon as the shell shows it. All calls on the main thread.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Creates the icon with the starter menu unless it exists already.
  [[nodiscard]] virtual std::expected<void, std::string> create() = 0;
  virtual bool exists() const = 0;
  // Replaces the whole menu of the existing icon.
  [[nodiscard]] virtual std::expected<void, std::string> set_menu(
      const std::vector<TrayEntry>& entries) = 0;
  // Removes the icon so that it leaves the panel; nothing when there is none.
  virtual void remove() = 0;
};
void set_tray_host(TrayHost* host);

// Creates the icon unless one exists. A process without a shell (the
// headless tools) has no tray to show and succeeds.
[[nodiscard]] std::expected<void, std::string> setup_tray();
// Removes the icon when one exists.
void remove_tray();
// tray_update: with no icon (the tray is switched off) nothing happens;
// otherwise the menu is replaced in one step, or the old one stays.
[[nodiscard]] std::expected<void, std::string> tray_update(const TrayState& state);

}  // namespace zendrik::desktop

namespace zendrik {

template <>
struct JsonType<desktop::TrayState> {
  static std::string_view name() { return "TrayState"; }
  [[nodiscard]] static std::expected<desktop::TrayState, std::string> read(const Json& v);
  static Json write(const desktop::TrayState& state);
};

}  // namespace zendrik
