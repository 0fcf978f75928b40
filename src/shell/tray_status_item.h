// The tray icon as a StatusNotifierItem of its own on the session bus: the
// org.kde.StatusNotifierItem object, its menu through a DbusmenuServer, a
// well-known name of its own, and the registration with
// org.kde.StatusNotifierWatcher, made again whenever that name gets a new
// owner. Main thread only.
#pragma once

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <functional>
#include <string>

namespace zendrik::shell {

class StatusNotifierItem {
 public:
  // `number` makes the item's bus name, fresh per item of the process.
  // `hosted(true)` once a watcher accepted the item; `hosted(false)` while
  // no watcher is present or it refused the item.
  StatusNotifierItem(GDBusConnection* bus, DbusmenuMenuitem* root, unsigned number,
                     std::function<void(bool)> hosted);
  // Unexports the item and its menu, and releases the name.
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Replaces the whole menu in one step.
  void set_menu(DbusmenuMenuitem* root);
  const std::string& bus_name() const { return bus_name_; }

 private:
  void try_register();
  GVariant* property(const char* name) const;

  GDBusConnection* bus_;
  std::string bus_name_;
  std::function<void(bool)> hosted_;
  DbusmenuServer* menu_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  guint object_id_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
};

}  // namespace zendrik::shell
