/*
 * Keeps one tray icon on screen in one of two forms. Creating the host's icon builds a
 * StatusNotifierItem, whose callback reports whether it is hosted; while it is not, or when there
 * is no session bus, a GtkStatusIcon stands in. Both forms build their menus from the same stored
 * entries, so a switch between them keeps the current menu. install_tray makes the host known to
 * the tray commands and can leave the creation to the setup hook.
 */
#include "shell/tray_host.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "desktop/tray_menu.h"
#include "shell/setup_slots.h"
#include "shell/shell.h"
#include "shell/tray_menus.h"
#include "shell/tray_status_item.h"

namespace zendrik::shell {
namespace {

// The item's callback and the fallback's popup handler hold a plain `this`, so the host must
// outlive both.
class GtkTrayHost final : public desktop::TrayHost {
 public:
  [[nodiscard]] std::expected<void, std::string> create() override {
    // A second call changes nothing until remove() has cleared the flag.
    if (shown_) return {};
    shown_ = true;
    entries_ = desktop::starter_tray_menu();
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
      // item_ stays null on this path, so the fallback is the only icon.
      show_fallback(true);
      return {};
    }
    DbusmenuMenuitem* root = dbusmenu_tree(entries_);
    item_ = std::make_unique<StatusNotifierItem>(bus, root, ++items_made_,
                                                 [this](bool hosted) { show_fallback(!hosted); });
    g_object_unref(root);
    g_object_unref(bus);
    return {};
  }

  // True from create() to remove(), whichever form is showing.
  bool exists() const override { return shown_; }

  [[nodiscard]] std::expected<void, std::string> set_menu(
      const std::vector<desktop::TrayEntry>& entries) override {
    // Stored even when neither icon exists, but create() overwrites it with the starter menu.
    entries_ = entries;
    if (item_) {
      DbusmenuMenuitem* root = dbusmenu_tree(entries_);
      item_->set_menu(root);
      g_object_unref(root);
    }
    if (fallback_) replace_fallback_menu();
    return {};
  }

  void remove() override {
    // The item goes first: its callback could otherwise bring the fallback back after it was
    // hidden.
    item_.reset();
    show_fallback(false);
    shown_ = false;
  }

 private:
  // GtkStatusIcon is deprecated in GTK 3 but is the only XEmbed tray icon
  // it has; it serves where no StatusNotifierWatcher runs.
  void show_fallback(bool shown) {
    // Acts only on a change, so repeated reports of the same state neither build a second icon nor
    // free one twice.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (shown && !fallback_) {
      GdkPixbuf* picture = tray_picture();
      fallback_ = picture ? gtk_status_icon_new_from_pixbuf(picture) : gtk_status_icon_new();
      if (picture) g_object_unref(picture);
      const std::string id(desktop::kTrayId);
      const std::string tooltip(desktop::kTrayTooltip);
      gtk_status_icon_set_name(fallback_, id.c_str());
      gtk_status_icon_set_title(fallback_, tooltip.c_str());
      gtk_status_icon_set_tooltip_text(fallback_, tooltip.c_str());
      // "activate" is the left click; the menu opens on the right one only.
      g_signal_connect(fallback_, "activate",
                       G_CALLBACK(+[](GtkStatusIcon*, gpointer) { show_main_window(); }), nullptr);
      g_signal_connect(
          fallback_, "popup-menu",
          G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer self) {
            // Looks the menu up at the time of the click, so it opens the latest one after a
            // replacement.
            auto* host = static_cast<GtkTrayHost*>(self);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_menu_popup(GTK_MENU(host->fallback_menu_), nullptr, nullptr,
                           gtk_status_icon_position_menu, icon, button, time);
            G_GNUC_END_IGNORE_DEPRECATIONS
          }),
          this);
      replace_fallback_menu();
    } else if (!shown && fallback_) {
      gtk_status_icon_set_visible(fallback_, FALSE);
      g_object_unref(fallback_);
      fallback_ = nullptr;
      drop_fallback_menu();
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void replace_fallback_menu() {
    drop_fallback_menu();
    fallback_menu_ = gtk_tray_menu(entries_);
  }

  // Destroying takes the widget apart, and the unref then gives up the reference gtk_tray_menu()
  // handed over. Clearing the pointer makes a second call harmless.
  void drop_fallback_menu() {
    if (!fallback_menu_) return;
    gtk_widget_destroy(fallback_menu_);
    g_object_unref(fallback_menu_);
    fallback_menu_ = nullptr;
  }

  bool shown_ = false;
  // Numbers the items, so that one switched off and on again is a new one
  // for the watcher.
  unsigned items_made_ = 0;
  std::vector<desktop::TrayEntry> entries_;
  std::unique_ptr<StatusNotifierItem> item_;
  GtkStatusIcon* fallback_ = nullptr;
  GtkWidget* fallback_menu_ = nullptr;
};

}  // namespace

std::unique_ptr<desktop::TrayHost> make_tray_host() {
  return std::make_unique<GtkTrayHost>();
}

void install_tray(AppCore& core, desktop::TrayHost& host, bool at_setup) {
  // Keeps the address, so `host` must live as long as the tray commands can run.
  desktop::set_tray_host(&host);
  if (!at_setup) return;
  // The step captures no host, so the one to use has to be set before the hook runs. The tray is
  // not among the steps that may fail.
  core.setup_hook.set_step(SetupSlot::Tray, [](AppHandle&) { return desktop::setup_tray(); });
}

}  // namespace zendrik::shell
