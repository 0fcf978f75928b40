#!/usr/bin/python3
# Stands in for systemd-logind's inhibitor locks on a private bus, for the
# keep-awake tests. Owns org.freedesktop.login1 on the bus named by
# DBUS_SYSTEM_BUS_ADDRESS; Manager.Inhibit(what, who, why, mode) answers the
# write end of a new pipe and appends "inhibit what|who|why|mode" to the log;
# when every holder of that end has closed it, "release what|who|why|mode".
# Prints "ready" on stdout once the name is owned.
#
#   login1-stub.py <log file>
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"


class Manager(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, PATH)
        self.log = log

    def record(self, line):
        with open(self.log, "a", encoding="utf-8") as out:
            out.write(line + "\n")

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        text = "|".join([what, who, why, mode])
        self.record("inhibit " + text)
        read_end, write_end = os.pipe()

        def released(fd, _condition):
            self.record("release " + text)
            os.close(fd)
            return False

        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, released)
        answer = dbus.types.UnixFd(write_end)
        os.close(write_end)
        return answer


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    name = dbus.service.BusName(BUS_NAME, bus)
    manager = Manager(bus, sys.argv[1])
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    main()
