#!/usr/bin/python3
"""Stand-in for a desktop's global-shortcuts backend (org.freedesktop.impl.portal.GlobalShortcuts),
served to the real portal frontend on a test's private bus. It binds whatever it is asked, naming
the trigger "Super+Shift+Space (stand-in)", prints one line per call, and on the line "press ID"
from standard input sends Activated then Deactivated for that shortcut in every session."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.impl.portal.desktop.quobetest'
IFACE = 'org.freedesktop.impl.portal.GlobalShortcuts'
TRIGGER = 'Super+Shift+Space (stand-in)'


def say(*words):
    print(' '.join(str(w) for w in words), flush=True)


class Backend(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/org/freedesktop/portal/desktop')
        self.sessions = []
        self.clock = 1000

    @dbus.service.method(IFACE, in_signature='oosa{sv}', out_signature='ua{sv}')
    def CreateSession(self, handle, session_handle, app_id, options):
        self.sessions.append(session_handle)
        say('session', session_handle)
        return 0, dbus.Dictionary({'session_handle': session_handle}, signature='sv')

    @dbus.service.method(IFACE, in_signature='ooa(sa{sv})sa{sv}', out_signature='ua{sv}')
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        bound = []
        for sid, props in shortcuts:
            say('bind', sid, 'trigger=' + str(props.get('preferred_trigger', '')),
                'description=' + str(props.get('description', '')))
            bound.append(dbus.Struct((sid, dbus.Dictionary({
                'description': dbus.String(props.get('description', '')),
                'trigger_description': dbus.String(TRIGGER)}, signature='sv'))))
        return 0, dbus.Dictionary({'shortcuts': dbus.Array(bound, signature='(sa{sv})')}, signature='sv')

    @dbus.service.method(IFACE, in_signature='oo', out_signature='ua{sv}')
    def ListShortcuts(self, handle, session_handle):
        # Like some desktops: nothing listed, whatever was bound.
        return 0, dbus.Dictionary({}, signature='sv')

    @dbus.service.signal(IFACE, signature='osta{sv}')
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IFACE, signature='osta{sv}')
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    def press(self, sid):
        for s in self.sessions:
            self.clock += 100
            self.Activated(s, sid, dbus.UInt64(self.clock), dbus.Dictionary({}, signature='sv'))
            self.Deactivated(s, sid, dbus.UInt64(self.clock + 50), dbus.Dictionary({}, signature='sv'))
        say('pressed', sid)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    backend = Backend(bus)
    name = dbus.service.BusName(NAME, bus)
    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 2 and words[0] == 'press':
            backend.press(words[1])
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    say('ready', name.get_name())
    loop.run()


if __name__ == '__main__':
    main()
