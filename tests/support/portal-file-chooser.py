#!/usr/bin/python3
# Stands in for the desktop portal's file chooser on the session bus of a
# test. Owns org.freedesktop.portal.Desktop; FileChooser.OpenFile(parent,
# title, options) appends one JSON line {parent, title, options} to the log,
# answers the request's object path, then emits Response on it with the
# scripted code and, for code 0, the scripted URI in "uris". Prints "ready"
# on stdout once the name is owned.
#
#   portal-file-chooser.py <log file> <response code> [uri]
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
CHOOSER = "org.freedesktop.portal.FileChooser"
REQUEST = "org.freedesktop.portal.Request"


def plain(value):
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(value).decode("utf-8", "backslashreplace")
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (int,)):
        return int(value)
    return str(value)


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass


class Chooser(dbus.service.Object):
    def __init__(self, bus, log, code, uri):
        super().__init__(bus, PATH)
        self.bus, self.log, self.code, self.uri = bus, log, code, uri

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        with open(self.log, "a", encoding="utf-8") as out:
            out.write(json.dumps({"parent": str(parent), "title": str(title),
                                  "options": plain(options)}, ensure_ascii=False) + "\n")
        token = str(options.get("handle_token", "t"))
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)
        results = {}
        if self.code == 0 and self.uri:
            results["uris"] = dbus.Array([self.uri], signature="s")

        def respond():
            request.Response(dbus.UInt32(self.code), dbus.Dictionary(results, signature="sv"))
            return False

        GLib.idle_add(respond)
        return dbus.ObjectPath(path)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus)
    chooser = Chooser(bus, sys.argv[1], int(sys.argv[2]), sys.argv[3] if len(sys.argv) > 3 else "")
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, chooser


if __name__ == "__main__":
    main()
