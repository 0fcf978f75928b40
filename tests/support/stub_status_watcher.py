#!/usr/bin/python3
"""A stand-in org.kde.StatusNotifierWatcher on the session bus, for the tray
tests. It plays a panel: it takes item registrations and drops an item when
its bus name goes away, and, on request, reads an item's properties, reads
its dbusmenu layout, clicks a menu item and activates the icon.

Control: one JSON object per line on standard input, one JSON answer per
line on standard output ({"ok": true, ...} or {"ok": false, "error": ...}).
The first line written is {"ready": true} once the watcher name is owned.

  {"op": "items"}                       registered items now
  {"op": "registrations"}               every registration so far, in order
  {"op": "properties", "service": S}    the item's properties
  {"op": "layout", "service": S}        the item's menu tree
  {"op": "click", "service": S, "id": N}   Event(N, "clicked")
  {"op": "activate", "service": S}      Activate(0, 0)
"""

import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


def plain(value):
    """A D-Bus value as JSON; byte arrays become their length and bytes."""
    if isinstance(value, dbus.Array) and value.signature == "y":
        return list(bytes(value))
    if isinstance(value, (dbus.Array, list, dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Int16, dbus.UInt16, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    return str(value)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        self.items = []  # bus names, in registration order
        self.registrations = []
        super().__init__(bus, "/StatusNotifierWatcher")
        bus.add_signal_receiver(
            self.owner_changed, signal_name="NameOwnerChanged",
            dbus_interface="org.freedesktop.DBus", path="/org/freedesktop/DBus")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An object path means "this path on the caller's connection".
        name = sender if service.startswith("/") else str(service)
        self.registrations.append({"service": str(service), "sender": str(sender)})
        if name not in self.items:
            self.items.append(name)
        self.StatusNotifierItemRegistered(name)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    def owner_changed(self, name, old, new):
        if not new:
            for item in [i for i in self.items if i in (name, old)]:
                self.items.remove(item)
                self.StatusNotifierItemUnregistered(item)

    # ---- reading and driving an item ----
    def proxy(self, service):
        return self.bus.get_object(service, "/StatusNotifierItem")

    def properties(self, service):
        return plain(self.proxy(service).GetAll(ITEM, dbus_interface=PROPS))

    def menu(self, service):
        path = self.proxy(service).Get(ITEM, "Menu", dbus_interface=PROPS)
        return self.bus.get_object(service, path)

    def layout(self, service):
        _revision, root = self.menu(service).GetLayout(0, -1, dbus.Array([], signature="s"),
                                                       dbus_interface=MENU)

        def node(entry):
            ident, props, children = entry
            props = plain(props)
            return {
                "id": int(ident),
                "type": props.get("type", "standard"),
                "label": props.get("label"),
                "enabled": props.get("enabled", True),
                "visible": props.get("visible", True),
                "childrenDisplay": props.get("children-display"),
                "children": [node(c) for c in children],
            }

        return node(root)

    def click(self, service, ident):
        self.menu(service).Event(dbus.Int32(ident), "clicked", dbus.Int32(0, variant_level=1),
                                 dbus.UInt32(int(time.time())), dbus_interface=MENU)

    def activate(self, service):
        self.proxy(service).Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)


def answer(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    loop = GLib.MainLoop()

    def on_line(source, _condition):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        try:
            request = json.loads(line)
            op = request["op"]
            service = request.get("service")
            if op == "items":
                answer({"ok": True, "items": watcher.items})
            elif op == "registrations":
                answer({"ok": True, "registrations": watcher.registrations})
            elif op == "properties":
                answer({"ok": True, "properties": watcher.properties(service)})
            elif op == "layout":
                answer({"ok": True, "layout": watcher.layout(service)})
            elif op == "click":
                watcher.click(service, request["id"])
                answer({"ok": True})
            elif op == "activate":
                watcher.activate(service)
                answer({"ok": True})
            else:
                answer({"ok": False, "error": "unknown op " + op})
        except Exception as error:  # the test reads the text
            answer({"ok": False, "error": str(error)})
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
    # The name last: once it is owned, items may register.
    bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    answer({"ready": True})
    loop.run()


if __name__ == "__main__":
    main()
