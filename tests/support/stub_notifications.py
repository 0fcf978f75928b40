#!/usr/bin/python3
"""A stand-in desktop notification server (org.freedesktop.Notifications) on
the session bus, for the notification plug-in's tests.

Options:
  --markup    GetCapabilities lists "body-markup" (default: it does not)
  --silent    every method call stays unanswered (a hung server)

Control: one JSON object per line on standard input, one JSON answer per
line on standard output. The first line written is {"ready": true} once the
name is owned.

  {"op": "notifications"}   every Notify call so far: {app, replaces, icon,
                            summary, body, actions, hints, timeout}
  {"op": "calls"}           the names of every method called so far
"""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def plain(value):
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Byte)):
        return int(value)
    return str(value)


class Server(dbus.service.Object):
    def __init__(self, bus, markup, silent):
        self.markup = markup
        self.silent = silent
        self.notifications = []
        self.calls = []
        self.held = []  # unanswered replies of a silent server
        super().__init__(bus, PATH)

    def answer(self, reply, *values):
        if self.silent:
            self.held.append(reply)
        else:
            reply(*values)

    @dbus.service.method(NAME, in_signature="", out_signature="as",
                         async_callbacks=("reply", "error"))
    def GetCapabilities(self, reply, error):
        self.calls.append("GetCapabilities")
        caps = ["body", "actions"] + (["body-markup"] if self.markup else [])
        self.answer(reply, dbus.Array(caps, signature="s"))

    @dbus.service.method(NAME, in_signature="", out_signature="ssss",
                         async_callbacks=("reply", "error"))
    def GetServerInformation(self, reply, error):
        self.calls.append("GetServerInformation")
        self.answer(reply, "stub-notifications", "zendrik-tests", "1.0", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, reply, error):
        self.calls.append("Notify")
        self.notifications.append({
            "app": str(app), "replaces": int(replaces), "icon": str(icon),
            "summary": str(summary), "body": str(body), "actions": plain(actions),
            "hints": plain(hints), "timeout": int(timeout)})
        self.answer(reply, dbus.UInt32(len(self.notifications)))

    @dbus.service.method(NAME, in_signature="u", out_signature="",
                         async_callbacks=("reply", "error"))
    def CloseNotification(self, number, reply, error):
        self.calls.append("CloseNotification")
        self.answer(reply)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, "--markup" in sys.argv, "--silent" in sys.argv)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841 (kept owned)

    def on_line(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        try:
            request = json.loads(line)
            op = request.get("op")
            if op == "notifications":
                out = {"ok": True, "notifications": server.notifications}
            elif op == "calls":
                out = {"ok": True, "calls": server.calls}
            else:
                out = {"ok": False, "error": "unknown op"}
        except Exception as e:  # an answer for every line, whatever it held
            out = {"ok": False, "error": str(e)}
        sys.stdout.write(json.dumps(out) + "\n")
        sys.stdout.flush()
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
    sys.stdout.write(json.dumps({"ready": True}) + "\n")
    sys.stdout.flush()
    loop.run()


if __name__ == "__main__":
    main()
