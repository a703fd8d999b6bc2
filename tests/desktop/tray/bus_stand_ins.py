#!/usr/bin/python3
"""Stand-ins for the desktop's bus services, for tests on a private bus.

The status notifier watcher records each registration and each registered
name that loses its owner; the desktop portal answers the colour scheme and
announces changes that the test asks for; the file previewer (GNOME Sushi's
interface) records what it is asked to show and close, and its window can be
closed as the user would. Every event is one line on standard output:
"ready", "registered <name>", "unregistered <name>",
"show <uri> <parent xid> <close if shown>", "close".
"""

import argparse
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
PORTAL = "org.freedesktop.portal.Desktop"
SETTINGS = "org.freedesktop.portal.Settings"
PREVIEWER = "org.gnome.NautilusPreviewer"
CONTROL = "org.kelvo.StandIn"


def say(line):
    print(line, flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged",
                                "org.freedesktop.DBus", "org.freedesktop.DBus",
                                "/org/freedesktop/DBus")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        name = sender + service if service.startswith("/") else service
        if name not in self.items:
            self.items.append(name)
        say("registered " + name)

    def owner_changed(self, name, old_owner, new_owner):
        if name in self.items and not new_owner:
            self.items.remove(name)
            say("unregistered " + name)


class Portal(dbus.service.Object):
    def __init__(self, bus, scheme, read_one):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.scheme = scheme
        self.read_one = read_one

    def value(self, namespace, key):
        if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
            raise dbus.exceptions.DBusException(
                "no such setting", name="org.freedesktop.portal.Error.NotFound")
        return dbus.UInt32(self.scheme, variant_level=1)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        if not self.read_one:
            raise dbus.exceptions.DBusException(
                "no ReadOne before version 2", name="org.freedesktop.DBus.Error.UnknownMethod")
        return self.value(namespace, key)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        # The old form wraps the value in one more variant.
        return dbus.UInt32(self.scheme, variant_level=2)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def SetColorScheme(self, scheme):
        self.scheme = scheme
        self.SettingChanged("org.freedesktop.appearance", "color-scheme",
                            dbus.UInt32(scheme, variant_level=1))


class Previewer(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/gnome/NautilusPreviewer")
        self.visible = False

    @dbus.service.method(PREVIEWER, in_signature="sib", out_signature="")
    def ShowFile(self, uri, parent_xid, close_if_shown):
        self.visible = True
        say("show %s %d %s" % (uri, parent_xid, "true" if close_if_shown else "false"))

    @dbus.service.method(PREVIEWER, in_signature="", out_signature="")
    def Close(self):
        self.visible = False
        say("close")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if (interface, name) != (PREVIEWER, "Visible"):
            raise dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return dbus.Boolean(self.visible, variant_level=1)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseWindow(self):
        self.visible = False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--watcher", action="store_true")
    parser.add_argument("--portal-scheme", type=int)
    parser.add_argument("--portal-version", type=int, default=2)
    parser.add_argument("--previewer", action="store_true")
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(options.address)
    keep = []
    if options.watcher:
        keep.append(Watcher(bus))
        keep.append(dbus.service.BusName(WATCHER, bus))
    if options.portal_scheme is not None:
        keep.append(Portal(bus, options.portal_scheme, options.portal_version >= 2))
        keep.append(dbus.service.BusName(PORTAL, bus))
    if options.previewer:
        keep.append(Previewer(bus))
        keep.append(dbus.service.BusName(PREVIEWER, bus))
    say("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
