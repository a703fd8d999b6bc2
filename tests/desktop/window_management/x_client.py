#!/usr/bin/env python3
"""Maps the windows a test describes, one JSON object per argument, then
prints each window's id (one a line) and stays until its stdin closes.

Keys: title (UTF-8, _NET_WM_NAME), title_bytes (a title of that many
"x"), legacy_title (WM_NAME only), class
([instance, class]), type ("normal", "dialog", "dock", "utility"), states
(["skip_taskbar", "hidden", ...]), pid (a number, or null for none), x, y,
width, height, strut ([left, right, top, bottom] partial strut across the
whole screen), icon (_NET_WM_ICON as CARDINALs: a list whose numbers are
taken as they stand and whose {"value": v, "times": n} objects stand for n
copies of v), icon_text (_NET_WM_ICON as an 8-bit STRING), listed_by_client
(true: the client itself lists the window in the root's
_NET_CLIENT_LIST_STACKING, standing in for a window manager, so that no
manager adds to the window's properties)."""

import json
import os
import sys

from Xlib import X, Xatom, display

d = display.Display()
screen = d.screen()
root = screen.root


def atom(name):
    return d.intern_atom(name)


def cardinals(parts):
    out = []
    for part in parts:
        if isinstance(part, dict):
            out.extend([part["value"]] * part["times"])
        else:
            out.append(part)
    return out


# A property larger than one request goes up in appended pieces.
def set_cardinals(window, name, values, piece=50000):
    window.change_property(atom(name), Xatom.CARDINAL, 32, values[:piece])
    for at in range(piece, len(values), piece):
        window.change_property(atom(name), Xatom.CARDINAL, 32, values[at:at + piece],
                               X.PropModeAppend)


windows = []
self_listed = []
for spec in map(json.loads, sys.argv[1:]):
    w = root.create_window(spec.get("x", 10), spec.get("y", 10), spec.get("width", 200),
                           spec.get("height", 150), 0, screen.root_depth, X.InputOutput,
                           X.CopyFromParent, background_pixel=screen.white_pixel)
    if "title_bytes" in spec:
        spec["title"] = "x" * spec["title_bytes"]
    if "title" in spec:
        w.change_property(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                          spec["title"].encode("utf-8", "surrogateescape"))
    if "legacy_title" in spec:
        w.change_property(Xatom.WM_NAME, Xatom.STRING, 8, spec["legacy_title"].encode("latin-1"))
    if "class" in spec:
        w.set_wm_class(*spec["class"])
    kind = spec.get("type", "normal")
    w.change_property(atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                      [atom("_NET_WM_WINDOW_TYPE_" + kind.upper())])
    states = [atom("_NET_WM_STATE_" + s.upper()) for s in spec.get("states", [])]
    if states:
        w.change_property(atom("_NET_WM_STATE"), Xatom.ATOM, 32, states)
    pid = spec.get("pid", os.getpid())
    if pid is not None:
        w.change_property(atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [pid])
    if "icon" in spec:
        set_cardinals(w, "_NET_WM_ICON", cardinals(spec["icon"]))
    if "icon_text" in spec:
        w.change_property(atom("_NET_WM_ICON"), Xatom.STRING, 8, spec["icon_text"].encode())
    if "strut" in spec:
        left, right, top, bottom = spec["strut"]
        big = 65535
        w.change_property(atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32,
                          [left, right, top, bottom, 0, big, 0, big, 0, big, 0, big])
    w.map()
    windows.append(w)
    if spec.get("listed_by_client"):
        self_listed.append(w.id)
if self_listed:
    root.change_property(atom("_NET_CLIENT_LIST_STACKING"), Xatom.WINDOW, 32, self_listed)
d.sync()
for w in windows:
    print(w.id, flush=True)
sys.stdin.read()
