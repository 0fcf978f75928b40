/*
 * Puts the tray icon on the session bus and keeps it registered with the desktop's watcher. The
 * constructor exports the item object and its menu, then asks for a bus name and starts watching
 * for the watcher. Those two answers can arrive in either order: each sets a flag and calls
 * try_register, which sends the registration only when both flags are set. The outcome, or the
 * loss of the watcher, goes to the owner through hosted_. The bus callbacks hold a bare pointer to
 * the item, so the destructor has to detach them.
 */
#include "shell/tray_status_item.h"

#include <unistd.h>

#include <string_view>

#include <fmt/format.h>

#include "desktop/tray_menu.h"
#include "shell/shell.h"
#include "shell/tray_menus.h"

namespace zendrik::shell {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The contract for the vtable and property(): GDBus itself turns down calls to methods and reads
// of properties that are not listed here. A property added here needs a value of the declared type
// from property(). Each one is read-only, which is why the vtable has no setter.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed once and kept for the life of the process, because the returned interface belongs to the
// node and would dangle if the node were released. Index 0 is the single interface in the XML.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// The item's own name: a fresh number per item, so that an item switched
// off and on again is a new one for the watcher.
std::string bus_name_of(unsigned number) {
  // Process 4242 with number 2 gives org.kde.StatusNotifierItem-4242-2; the process id keeps two
  // running programs apart.
  return fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), number);
}

// An array without children carries no type of its own, so the element type is spelled out. The
// result is a floating reference, taken over by whatever consumes it.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// Object and menu are exported before the name is requested, so a host that learns the name finds
// both already there. The item holds its own reference to the connection until the destructor
// ends.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, DbusmenuMenuitem* root,
                                       unsigned number, std::function<void(bool)> hosted)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      bus_name_(bus_name_of(number)),
      hosted_(std::move(hosted)),
      cancellable_(g_cancellable_new()) {
  // The handlers are C function pointers and cannot capture, so the item travels as the user data
  // given at registration.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
         GDBusMethodInvocation* invocation, gpointer) {
        // A left click (the host calls Activate on release) brings the
        // window back; other clicks and scrolling do nothing.
        if (g_strcmp0(method, "Activate") == 0) show_main_window();
        // Ignored methods are answered too: the caller may be waiting for a reply, and returning a
        // value is also what releases the invocation.
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
         gpointer self) -> GVariant* {
        return static_cast<const StatusNotifierItem*>(self)->property(name);
      },
      nullptr,
      {}};
  // Yields 0 when the export fails, which the destructor checks before unregistering.
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, item_interface(), &vtable, this,
                                                 nullptr, nullptr);
  // Must be the path that the Menu property reports, since hosts find the menu through it.
  menu_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(menu_, root);

  own_id_ = g_bus_own_name_on_connection(
      bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        item->name_owned_ = true;
        item->try_register();
      },
      [](GDBusConnection*, const char*, gpointer self) {
        // Also called when the name could not be obtained at all. With the flag down, a watcher
        // that appears later triggers no registration.
        static_cast<StatusNotifierItem*>(self)->name_owned_ = false;
      },
      this, nullptr);
  // Called again each time the watcher's name gets a new owner: a restarted
  // panel must learn about the item anew.
  watch_id_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        item->watcher_present_ = true;
        item->try_register();
      },
      [](GDBusConnection*, const char*, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        item->watcher_present_ = false;
        // Also runs shortly after construction when no watcher exists, so the owner can get false
        // without an earlier true.
        item->hosted_(false);
      },
      this, nullptr);
}

// Cancelling comes first: a pending registration still completes later, but with the cancelled
// error, which its callback checks before it touches the item. The connection is released last
// because the steps before it still use it.
StatusNotifierItem::~StatusNotifierItem() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_bus_unwatch_name(watch_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  g_object_unref(menu_);  // unexports the menu
  g_bus_unown_name(own_id_);
  g_object_unref(bus_);
}

// The server and its object path stay the same, so the item needs no new registration.
void StatusNotifierItem::set_menu(DbusmenuMenuitem* root) {
  dbusmenu_server_set_root(menu_, root);
}

// Registering without the name would send the watcher to an address that nobody answers. The name
// flag stays set when the watcher restarts, so its return alone is enough to register again.
void StatusNotifierItem::try_register() {
  if (!name_owned_ || !watcher_present_) return;
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        // From here on the pointer only tells whether a reply came; its content is not read.
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
        // A cancelled call belongs to an item that is already gone.
        if (!cancelled) static_cast<StatusNotifierItem*>(self)->hosted_(reply != nullptr);
      },
      this);
}

GVariant* StatusNotifierItem::property(const char* name) const {
  const std::string_view key(name);
  const std::string title(desktop::kTrayTooltip);
  if (key == "Category") return g_variant_new_string("ApplicationStatus");
  if (key == "Id") return g_variant_new_string(std::string(desktop::kTrayId).c_str());
  if (key == "Title") return g_variant_new_string(title.c_str());
  if (key == "Status") return g_variant_new_string("Active");
  if (key == "WindowId") return g_variant_new_int32(0);
  // There may be no picture, hence the guarded release. The pixmaps are built before our reference
  // to the picture is dropped.
  if (key == "IconPixmap") {
    GdkPixbuf* picture = tray_picture();
    GVariant* pixmaps = icon_pixmaps(picture);
    if (picture) g_object_unref(picture);
    return pixmaps;
  }
  if (key == "OverlayIconPixmap" || key == "AttentionIconPixmap") return empty_pixmaps();
  // The @ in the format inserts the finished pixmap array as it is.
  if (key == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), title.c_str(), "");
  if (key == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (key == "Menu") return g_variant_new_object_path(kMenuPath);
  // Correct only for properties declared as strings; one of another type needs its own branch
  // above.
  return g_variant_new_string("");  // the icon, overlay and attention names, the movie
}

}  // namespace zendrik::shell
