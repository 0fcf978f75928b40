// The small native edit menu the interface asks for instead of the web
// view's own context menu: the full shape for an editable field, a short
// one for read-only content with a selection.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/command_table.h"
#include "lib/command_types.h"

namespace zendrik::edit_menu {

// Texts of the six items; a missing one keeps the default text.
struct EditMenuLabels {
  static constexpr std::string_view kRecordName = "EditMenuLabels";
  std::optional<std::string> undo;
  std::optional<std::string> redo;
  std::optional<std::string> cut;
  std::optional<std::string> copy;
  std::optional<std::string> paste;
  std::optional<std::string> select_all;
  static constexpr auto record_fields() {
    return std::tuple{
        field("undo", &EditMenuLabels::undo),   field("redo", &EditMenuLabels::redo),
        field("cut", &EditMenuLabels::cut),     field("copy", &EditMenuLabels::copy),
        field("paste", &EditMenuLabels::paste), field("select_all", &EditMenuLabels::select_all)};
  }
};

enum class EditAction { Undo, Redo, Cut, Copy, Paste, SelectAll, Separator };

struct MenuEntry {
  EditAction action = EditAction::Separator;
  std::string text;  // empty for a separator
  bool operator==(const MenuEntry&) const = default;
};

// The entries top to bottom: editable gives undo, redo, separator, cut,
// copy, paste, separator, select all; read-only gives copy, separator,
// select all. Default texts: "Undo", "Redo", "Cut", "Copy", "Paste",
// "Select All".
std::vector<MenuEntry> edit_menu_entries(bool editable, const EditMenuLabels& labels);

// Pops a menu up at the pointer over the calling web view; its items run
// the editing commands on that web view. Implemented by the shell.
class EditMenuPresenter {
 public:
  virtual ~EditMenuPresenter() = default;
  [[nodiscard]] virtual std::expected<void, std::string> popup(
      const std::string& webview_label, const std::vector<MenuEntry>& entries) = 0;
};
void set_edit_menu_presenter(EditMenuPresenter* presenter);

void register_commands(CommandTable& table);

}  // namespace zendrik::edit_menu
