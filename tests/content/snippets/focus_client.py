#!/usr/bin/env python3
"""A window that holds the keyboard focus on a private X server, keeps the
text typed into it (BackSpace erases, Ctrl+V pastes CLIPBOARD) and writes
{"text", "keys"} to the file named by its argument after every change."""

import json
import os
import sys

from Xlib import X, XK, display

out_path = sys.argv[1]
d = display.Display()
screen = d.screen()
window = screen.root.create_window(
    0, 0, 200, 100, 0, screen.root_depth,
    event_mask=X.KeyPressMask | X.StructureNotifyMask | X.PropertyChangeMask)
window.map()
while d.next_event().type != X.MapNotify:
    pass
window.set_input_focus(X.RevertToParent, X.CurrentTime)
d.sync()

clipboard = d.intern_atom("CLIPBOARD")
utf8 = d.intern_atom("UTF8_STRING")
landing = d.intern_atom("FOCUS_CLIENT_PASTE")
text = ""
keys = []


def save():
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump({"text": text, "keys": keys}, f)
    os.replace(tmp, out_path)


save()
while True:
    event = d.next_event()
    if event.type == X.KeyPress:
        shifted = 1 if event.state & X.ShiftMask else 0
        keysym = d.keycode_to_keysym(event.detail, shifted)
        if keysym in (XK.XK_Shift_L, XK.XK_Shift_R, XK.XK_Control_L, XK.XK_Control_R):
            continue
        if event.state & X.ControlMask:
            keys.append("ctrl+" + chr(keysym) if keysym < 0x100 else "ctrl+?")
            if keysym == XK.XK_v:
                window.convert_selection(clipboard, utf8, landing, X.CurrentTime)
        elif keysym == XK.XK_BackSpace:
            keys.append("BackSpace")
            text = text[:-1]
        elif 0x20 <= keysym < 0x7F:
            keys.append(chr(keysym))
            text += chr(keysym)
        save()
    elif event.type == X.SelectionNotify and event.property != X.NONE:
        pasted = window.get_full_property(landing, X.AnyPropertyType)
        if pasted is not None:
            value = pasted.value
            text += value.decode("utf-8") if isinstance(value, bytes) else str(value)
            keys.append("pasted")
            save()
