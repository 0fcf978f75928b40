// The shell's native dialogs, modal to the main window: a folder chooser and a
// save-file dialog over GtkFileChooserNative (the desktop portal's dialog where
// one runs), and a file chooser that asks the portal itself and falls back to
// GTK's own dialog where no portal answers.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "lib/dialogs.h"
#include "shell/gtk_portal_chooser.h"
#include "shell/gtk_shell.h"
#include "shell/shell.h"

// Last: Xlib's macros would break the headers above.
#include <gdk/gdkx.h>

namespace zendrik::shell {

namespace {

// "x11:<xid>" of the window on X11, the portal's name for a parent; "" when
// there is none.
std::string x11_handle(GtkWindow* window) {
  if (window == nullptr) return "";
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return "";
  return fmt::format("x11:{:x}", gdk_x11_window_get_xid(native));
}

GtkFileChooserNative* modal_chooser(const char* title, GtkWindow* parent,
                                    GtkFileChooserAction action) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  return chooser;
}

// Runs the chooser in a nested main loop until the user closes it, then
// frees it. Gives the chosen path, or nothing when the user cancels.
std::optional<std::filesystem::path> run_chooser(GtkFileChooserNative* chooser) {
  std::optional<std::filesystem::path> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  g_object_unref(chooser);
  return chosen;
}

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(Shell& shell) : shell_(shell) {}

  // Runs a nested main loop until the user closes the chooser, so the
  // window keeps drawing while the calling command waits.
  std::optional<std::filesystem::path> choose_folder(
      std::string_view title, const std::filesystem::path& start_folder) override {
    GtkWindow* parent = main_window();
    const std::string title_text(title);
    GtkFileChooserNative* chooser =
        modal_chooser(title_text.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    // A start folder that does not exist (yet) leaves the chooser where GTK
    // opens by default.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder.c_str());
    return run_chooser(chooser);
  }

  // Shown on the main thread (a nested main loop there) while the calling
  // pool thread waits.
  std::optional<std::filesystem::path> save_file(std::string_view suggested_name,
                                                 std::string_view filter_name,
                                                 std::string_view extension) override {
    std::optional<std::filesystem::path> chosen;
    run_on_main_sync([&] {
      GtkWindow* parent = main_window();
      GtkFileChooserNative* chooser = modal_chooser(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE);
      const std::string name(suggested_name);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, std::string(filter_name).c_str());
      gtk_file_filter_add_pattern(filter, ("*." + std::string(extension)).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
      chosen = run_chooser(chooser);
    });
    return chosen;
  }

  std::optional<std::filesystem::path> choose_file(
      std::string_view title, const std::filesystem::path& start_folder) override {
    GtkWindow* parent = main_window();
    const std::string title_text(title);
    const PortalChoice portal = portal_open_file(x11_handle(parent), title_text, start_folder);
    if (portal.outcome == PortalChoice::Outcome::Chosen) return portal.path;
    if (portal.outcome == PortalChoice::Outcome::Cancelled) return std::nullopt;
    GtkFileChooserNative* chooser =
        modal_chooser(title_text.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder.c_str());
    return run_chooser(chooser);
  }

 private:
  GtkWindow* main_window() {
    ShellWindow* main = shell_.main_window();
    return main != nullptr ? main->window : nullptr;
  }

  Shell& shell_;
};

}  // namespace

std::unique_ptr<Dialogs> make_gtk_dialogs(Shell& shell) {
  return std::make_unique<GtkDialogs>(shell);
}

}  // namespace zendrik::shell
