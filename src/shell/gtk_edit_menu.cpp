// The edit menu: plain label items (no mnemonics) that run the editing
// commands on the calling web view, popped up at the pointer with the web
// view's last button press, destroyed once it closes.
#include "edit_menu/edit_menu.h"
#include "shell/gtk_shell.h"

namespace zendrik::shell {
namespace {

// Maps an action to the WebKit editing command that popup stores on the item. Null means there is
// nothing to run, and popup turns such an entry into a separator line.
const char* editing_command(edit_menu::EditAction action) {
  switch (action) {
    case edit_menu::EditAction::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case edit_menu::EditAction::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case edit_menu::EditAction::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case edit_menu::EditAction::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case edit_menu::EditAction::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case edit_menu::EditAction::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    case edit_menu::EditAction::Separator: return nullptr;
  }
  // Reached only for a value outside the enumerators, which therefore also ends up as a separator.
  return nullptr;
}

// Keeps no state of its own: each popup looks the window up by label, and the menu it builds lives
// on in GTK until it closes.
class GtkEditMenu final : public edit_menu::EditMenuPresenter {
 public:
  // Returns as soon as the menu is up. The chosen command runs later from the main loop, so
  // success says only that the menu was shown.
  [[nodiscard]] std::expected<void, std::string> popup(
      const std::string& webview_label, const std::vector<edit_menu::MenuEntry>& entries) override {
    ShellWindow* w = Shell::instance ? Shell::instance->find(webview_label) : nullptr;
    if (!w || !w->view) return std::unexpected("window not found: " + webview_label);
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries) {
      const char* command = editing_command(entry.action);
      GtkWidget* item = command ? gtk_menu_item_new_with_label(entry.text.c_str())
                                : gtk_separator_menu_item_new();
      if (command) {
        // The item keeps its own reference to the web view.
        g_object_set_data_full(G_OBJECT(item), "zendrik-view", g_object_ref(w->view),
                               g_object_unref);
        // The command is a string constant that outlives the item, so no free function is set. The
        // cast only satisfies the gpointer parameter; the handler reads it back as const.
        g_object_set_data(G_OBJECT(item), "zendrik-command", const_cast<char*>(command));
        g_signal_connect(
            item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer) {
              auto* view =
                  static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(item), "zendrik-view"));
              auto* cmd =
                  static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zendrik-command"));
              webkit_web_view_execute_editing_command(view, cmd);
            }),
            nullptr);
      }
      gtk_widget_show(item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // Ties the menu's life to the web view: GTK destroys an attached menu together with its
    // widget.
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(w->view), nullptr);
    // Destroyed once closed, after an activated item has run.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                       // GTK closes the menu before it activates the chosen item, so destroying
                       // the menu right here would drop the item before its handler ran.
                       g_idle_add(
                           [](gpointer m) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(m));
                             return G_SOURCE_REMOVE;
                           },
                           shell);
                     }),
                     nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), w->last_press.get());
    return {};
  }
};

}  // namespace

std::unique_ptr<edit_menu::EditMenuPresenter> make_gtk_edit_menu() {
  return std::make_unique<GtkEditMenu>();
}

}  // namespace zendrik::shell
