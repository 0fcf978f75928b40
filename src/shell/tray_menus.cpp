/*
 * Builds the tray's menus and picture for both icon forms. Two parallel recursive builders turn
 * the same entries into dbusmenu items or GTK widgets, and each stores the entry's id on the item
 * it makes. An activation reads that id back and passes through run_choice to the desktop code.
 * The picture is decoded once and shared by reference, and icon_pixmaps repacks its pixels for the
 * bus.
 */
#include "shell/tray_menus.h"

#include <string>

#include "dock_icon/artwork.h"
#include "shell/gtk_shell.h"

namespace zendrik::shell {
namespace {

constexpr int kTrayPictureSize = 32;
// The key both builders store the id under and both click handlers read; they have to agree on it.
constexpr const char* kItemIdKey = "zendrik-tray-id";

// Does nothing while no Shell instance exists or when the item carries no id.
void run_choice(const char* id) {
  if (Shell::instance && id) desktop::handle_tray_item(*Shell::instance, id);
}

void add_dbusmenu_entry(DbusmenuMenuitem* parent, const desktop::TrayEntry& entry) {
  using Kind = desktop::TrayEntry::Kind;
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  if (entry.kind == Kind::Separator) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                   DBUSMENU_CLIENT_TYPES_SEPARATOR);
  } else {
    // Underscores mark access keys in dbusmenu labels, so "a_b" has to be sent as "a__b" to show
    // as written.
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                   desktop::literal_menu_label(entry.text).c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
  }
  if (entry.kind == Kind::Submenu) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    // Children hang below this item, to whatever depth the entries have.
    for (const auto& child : entry.children) add_dbusmenu_entry(item, child);
  }
  // dbusmenu numbers its items itself; the item keeps our text id, so a
  // click maps back to it. Disabled items do nothing even when clicked.
  if (entry.kind == Kind::Item && entry.enabled && !entry.id.empty()) {
    // The item owns a copy of the id, freed along with it, so the entries may be gone by the time
    // of a click.
    g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(
        item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
        G_CALLBACK(+[](DbusmenuMenuitem* activated, guint, gpointer) {
          run_choice(static_cast<const char*>(g_object_get_data(G_OBJECT(activated), kItemIdKey)));
        }),
        nullptr);
  }
  dbusmenu_menuitem_child_append(parent, item);
  // The parent holds its own reference by now, so the one from creation is released.
  g_object_unref(item);
}

void add_gtk_entry(GtkWidget* menu, const desktop::TrayEntry& entry) {
  using Kind = desktop::TrayEntry::Kind;
  // This constructor gives "_" no special meaning, so the text goes in unchanged, unlike in the
  // dbusmenu builder.
  GtkWidget* item = entry.kind == Kind::Separator
                        ? gtk_separator_menu_item_new()
                        : gtk_menu_item_new_with_label(entry.text.c_str());
  if (entry.kind != Kind::Separator) gtk_widget_set_sensitive(item, entry.enabled);
  if (entry.kind == Kind::Submenu) {
    GtkWidget* submenu = gtk_menu_new();
    for (const auto& child : entry.children) add_gtk_entry(submenu, child);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  }
  if (entry.kind == Kind::Item && entry.enabled && !entry.id.empty()) {
    g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(
        item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer) {
          run_choice(static_cast<const char*>(g_object_get_data(G_OBJECT(activated), kItemIdKey)));
        }),
        nullptr);
  }
  // GTK 3 widgets start hidden; without this the entry would be missing from the opened menu.
  gtk_widget_show(item);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

}  // namespace

// An empty list still gives a valid root, just without children.
DbusmenuMenuitem* dbusmenu_tree(const std::vector<desktop::TrayEntry>& entries) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& entry : entries) add_dbusmenu_entry(root, entry);
  return root;
}

GtkWidget* gtk_tray_menu(const std::vector<desktop::TrayEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  // Turns the floating reference into one the caller owns and must release.
  g_object_ref_sink(menu);
  for (const auto& entry : entries) add_gtk_entry(menu, entry);
  return menu;
}

GdkPixbuf* tray_picture() {
  // Runs on the first call only. A failure is remembered too: later calls return null without
  // trying again.
  static GdkPixbuf* picture = []() -> GdkPixbuf* {
    const auto png = dock_icon::default_png();
    // The stream reads the bytes in place without copying them, so `png` has to stay in scope
    // until decoding is done.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GdkPixbuf* full = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    if (!full) return nullptr;
    if (gdk_pixbuf_get_width(full) == kTrayPictureSize &&
        gdk_pixbuf_get_height(full) == kTrayPictureSize)
      return full;
    // Scales to the square without keeping proportions: 64 x 64 is halved, while 64 x 48 would be
    // squeezed in width.
    GdkPixbuf* scaled =
        gdk_pixbuf_scale_simple(full, kTrayPictureSize, kTrayPictureSize, GDK_INTERP_HYPER);
    g_object_unref(full);
    return scaled;
  }();
  // The static keeps its own reference for good, so a caller's unref never frees the shared
  // picture.
  return picture ? GDK_PIXBUF(g_object_ref(picture)) : nullptr;
}

GVariant* icon_pixmaps(GdkPixbuf* picture) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  if (picture) {
    const int width = gdk_pixbuf_get_width(picture);
    const int height = gdk_pixbuf_get_height(picture);
    // Rows may be padded, so the stride can exceed width times channels and must be used to step
    // between rows.
    const int stride = gdk_pixbuf_get_rowstride(picture);
    const int channels = gdk_pixbuf_get_n_channels(picture);
    const bool alpha = gdk_pixbuf_get_has_alpha(picture);
    const guchar* pixels = gdk_pixbuf_read_pixels(picture);
    std::string argb;
    // Four bytes a pixel: 32 x 32 needs 4096.
    argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        // Alpha moves to the front: the bytes 10, 20, 30, 40 (RGBA) become 40, 10, 20, 30. A
        // picture without alpha counts as opaque.
        argb += static_cast<char>(alpha ? p[3] : 0xff);
        argb += static_cast<char>(p[0]);
        argb += static_cast<char>(p[1]);
        argb += static_cast<char>(p[2]);
      }
    }
    // Copies the bytes, so `argb` may go out of scope; the "@ay" below inserts this finished array
    // as it is.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", width, height, bytes);
  }
  // The result is a floating reference, which the function or container it is handed to normally
  // takes over.
  return g_variant_builder_end(&pixmaps);
}

}  // namespace zendrik::shell
