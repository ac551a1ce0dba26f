#!/usr/bin/python3
# Stand-ins for the desktop services the vault's automatic lock listens to, on the buses
# the test gives (DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS):
# - session bus: org.freedesktop.ScreenSaver and org.gnome.ScreenSaver;
# - "system" bus: org.freedesktop.login1 with GetSession, Inhibit (a real descriptor, the
#   write end of a pipe whose release this process sees) and the Lock and PrepareForSleep
#   signals.
# Commands come on standard input, one a line: "active freedesktop", "active gnome",
# "lock", "sleep". What happens goes to standard output, one line each: "ready",
# "inhibit <what> <mode>", "released", "done <command>".
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SESSION_PATH = "/org/freedesktop/login1/session/_31"


def say(line):
    print(line, flush=True)


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus, path, interface):
        super().__init__(bus, path)
        self.interface = interface

    def active(self):
        self.ActiveChanged(True)


def screensaver_class(interface):
    class Saver(ScreenSaver):
        @dbus.service.signal(interface, signature="b")
        def ActiveChanged(self, active):
            pass

        @dbus.service.method(interface, out_signature="b")
        def GetActive(self):
            return False

    return Saver


class Session(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.login1.Session")
    def Lock(self):
        pass


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="s", out_signature="o")
    def GetSession(self, session_id):
        return dbus.ObjectPath(SESSION_PATH)

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        fd = dbus.types.UnixFd(write_end)  # holds its own duplicate until sent
        os.close(write_end)

        def on_hangup(source, condition):
            os.close(source)
            say("released")
            return False

        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, on_hangup)
        say(f"inhibit {what} {mode}")
        return fd

    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, starting):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    session_bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    system_bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    keep = []
    savers = {}
    for short, name, path in [
        ("freedesktop", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"),
        ("gnome", "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"),
    ]:
        keep.append(dbus.service.BusName(name, session_bus))
        savers[short] = screensaver_class(name)(session_bus, path, name)
    keep.append(dbus.service.BusName("org.freedesktop.login1", system_bus))
    manager = Manager(system_bus)
    session = Session(system_bus, SESSION_PATH)

    def on_command(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if words[:1] == ["active"]:
            savers[words[1]].active()
        elif words == ["lock"]:
            session.Lock()
        elif words == ["sleep"]:
            manager.PrepareForSleep(True)
        say("done " + line.strip())
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_command)
    say("ready")
    loop.run()


if __name__ == "__main__":
    main()
