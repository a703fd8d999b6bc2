#!/usr/bin/env python3
"""Maps the windows a test describes, one JSON object per argument, then
prints each window's id (one a line) and stays until its stdin closes.

Keys: title (UTF-8, _NET_WM_NAME), title_bytes (a title of that many
"x"), legacy_title (WM_NAME only), class
([instance, class]), type ("normal", "dialog", "dock", "utility"), states
(["skip_taskbar", "hidden", ...]), pid (a number, or null for none), x, y,
width, height, strut ([left, right, top, bottom] partial strut across the
whole screen)."""

import json
import os
import sys

from Xlib import X, Xatom, display

d = display.Display()
screen = d.screen()
root = screen.root


def atom(name):
    return d.intern_atom(name)


windows = []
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
    if "strut" in spec:
        left, right, top, bottom = spec["strut"]
        big = 65535
        w.change_property(atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32,
                          [left, right, top, bottom, 0, big, 0, big, 0, big, 0, big])
    w.map()
    windows.append(w)
d.sync()
for w in windows:
    print(w.id, flush=True)
sys.stdin.read()
