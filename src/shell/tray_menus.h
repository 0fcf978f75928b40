// The tray's menus and picture in the toolkits that show them: a dbusmenu
// tree for the StatusNotifierItem's menu, a GtkMenu for the GtkStatusIcon
// fallback, the icon as a pixbuf and as StatusNotifierItem pixmaps.
#pragma once

#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <vector>

#include "desktop/tray_menu.h"

namespace zendrik::shell {

// A new root item holding the entries. Labels are literal ("_" doubled);
// an enabled item with an id hands that id to desktop::handle_tray_item
// when activated. Caller owns the reference.
DbusmenuMenuitem* dbusmenu_tree(const std::vector<desktop::TrayEntry>& entries);

// The same entries as a GtkMenu (owned by the caller, floating sunk).
GtkWidget* gtk_tray_menu(const std::vector<desktop::TrayEntry>& entries);

// The tray picture: the application's own 32 x 32 window icon. Decoded
// once; the caller gets its own reference, or null when it cannot be
// decoded.
GdkPixbuf* tray_picture();

// A pixbuf as StatusNotifierItem pixmaps, a(iiay): width, height and ARGB32
// pixels in network byte order. An empty array for null.
GVariant* icon_pixmaps(GdkPixbuf* picture);

}  // namespace zendrik::shell
