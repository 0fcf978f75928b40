/*
 * Builds the entries of an edit menu and hands them to the presenter the shell installed, together
 * with the label of the web view that asked. The command fails with a text while no presenter is
 * set. Building the entries touches no shared state.
 */
#include "edit_menu/edit_menu.h"

#include <atomic>

namespace zendrik::edit_menu {
namespace {

std::atomic<EditMenuPresenter*> installed{nullptr};

// Only a missing label falls back: an empty string counts as given and yields an item without
// text.
MenuEntry item(EditAction action, const std::optional<std::string>& label,
               std::string_view fallback) {
  return {action, label ? *label : std::string(fallback)};
}

}  // namespace

std::vector<MenuEntry> edit_menu_entries(bool editable, const EditMenuLabels& labels) {
  std::vector<MenuEntry> entries;
  const MenuEntry separator{EditAction::Separator, {}};
  if (editable) {
    entries.push_back(item(EditAction::Undo, labels.undo, "Undo"));
    entries.push_back(item(EditAction::Redo, labels.redo, "Redo"));
    entries.push_back(separator);
    entries.push_back(item(EditAction::Cut, labels.cut, "Cut"));
  }
  entries.push_back(item(EditAction::Copy, labels.copy, "Copy"));
  // Paste follows Copy, so the editable items are added in two steps around the shared one.
  if (editable) entries.push_back(item(EditAction::Paste, labels.paste, "Paste"));
  entries.push_back(separator);
  entries.push_back(item(EditAction::SelectAll, labels.select_all, "Select All"));
  return entries;
}

void set_edit_menu_presenter(EditMenuPresenter* presenter) {
  installed.store(presenter);
}

void register_commands(CommandTable& table) {
  table.sync("show_edit_menu",
             [](const Caller& caller, bool editable,
                std::optional<EditMenuLabels> labels) -> std::expected<void, std::string> {
               // Loaded once, so the null check and the call use the same pointer.
               EditMenuPresenter* presenter = installed.load();
               if (!presenter) return std::unexpected(std::string("no menu support"));
               return presenter->popup(
                   caller.webview_label,
                   edit_menu_entries(editable, labels.value_or(EditMenuLabels{})));
             });
}

}  // namespace zendrik::edit_menu
