#!/usr/bin/env python3
"""A media player on a private session bus for the media tests: it owns
org.mpris.MediaPlayer2.<name>, serves the Player interface's properties as
its options say, and prints each transport call it is sent, one per line.
Prints "ready" once its name is owned. --hang makes every call to it go
unanswered; --fail makes them answer an error."""

import argparse
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PLAYER = "org.mpris.MediaPlayer2.Player"
ROOT = "org.mpris.MediaPlayer2"
PROPERTIES = "org.freedesktop.DBus.Properties"


def options():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--status", default="Playing")
    parser.add_argument("--title")
    parser.add_argument("--artist", action="append")
    parser.add_argument("--album")
    parser.add_argument("--length", type=int)
    parser.add_argument("--position", type=int, default=0)
    parser.add_argument("--odd-metadata", action="store_true")
    parser.add_argument("--hang", action="store_true")
    parser.add_argument("--fail", action="store_true")
    return parser.parse_args()


class Player(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, "/org/mpris/MediaPlayer2")
        self.args = args

    def metadata(self):
        a = self.args
        entries = {"mpris:trackid": dbus.ObjectPath("/org/kelvo/track/1")}
        if a.title is not None:
            entries["xesam:title"] = dbus.String(a.title)
        if a.artist is not None:
            entries["xesam:artist"] = dbus.Array(a.artist, signature="s")
        if a.album is not None:
            entries["xesam:album"] = dbus.String(a.album)
        if a.length is not None:
            entries["mpris:length"] = dbus.Int64(a.length)
        if a.odd_metadata:
            entries["xesam:title"] = dbus.Int32(7)
            entries["kelvo:nested"] = dbus.Array([dbus.Array([1], signature="i")], signature="ai")
            entries["xesam:album"] = dbus.String("x" * 1_000_000)
        return dbus.Dictionary(entries, signature="sv")

    def player_properties(self):
        return dbus.Dictionary(
            {
                "PlaybackStatus": dbus.String(self.args.status),
                "Metadata": self.metadata(),
                "Position": dbus.Int64(self.args.position),
                "CanPlay": dbus.Boolean(True),
            },
            signature="sv",
        )

    def guard(self):
        if self.args.fail:
            raise dbus.exceptions.DBusException("player broken", name="org.kelvo.Error.Broken")

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}",
                         async_callbacks=("reply", "error"))
    def GetAll(self, interface, reply, error):
        if self.args.hang:
            return  # never answered
        try:
            self.guard()
        except dbus.exceptions.DBusException as failure:
            error(failure)
            return
        if interface == PLAYER:
            reply(self.player_properties())
        elif interface == ROOT:
            reply(dbus.Dictionary({"Identity": dbus.String(self.args.name)}, signature="sv"))
        else:
            reply(dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        self.guard()
        if interface == PLAYER:
            return self.player_properties()[name]
        if interface == ROOT and name == "Identity":
            return dbus.String(self.args.name)
        raise dbus.exceptions.DBusException("no such property",
                                            name="org.freedesktop.DBus.Error.InvalidArgs")

    def transport(self, method, reply, error):
        if self.args.hang:
            return
        try:
            self.guard()
        except dbus.exceptions.DBusException as failure:
            error(failure)
            return
        print(method, flush=True)
        reply()

    @dbus.service.method(PLAYER, async_callbacks=("reply", "error"))
    def PlayPause(self, reply, error):
        self.transport("PlayPause", reply, error)

    @dbus.service.method(PLAYER, async_callbacks=("reply", "error"))
    def Play(self, reply, error):
        self.transport("Play", reply, error)

    @dbus.service.method(PLAYER, async_callbacks=("reply", "error"))
    def Pause(self, reply, error):
        self.transport("Pause", reply, error)

    @dbus.service.method(PLAYER, async_callbacks=("reply", "error"))
    def Next(self, reply, error):
        self.transport("Next", reply, error)

    @dbus.service.method(PLAYER, async_callbacks=("reply", "error"))
    def Previous(self, reply, error):
        self.transport("Previous", reply, error)


def main():
    args = options()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    keep = Player(bus, args)
    name = dbus.service.BusName("org.mpris.MediaPlayer2." + args.name, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del keep, name


if __name__ == "__main__":
    sys.exit(main())
