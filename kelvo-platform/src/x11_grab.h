#pragma once
// The pointer and keyboard grabs on the root that the screen pickers hold
// while the user chooses, and the wait on the events they bring; the grabs
// end with the connection.

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>

#include "stop_signal.h"

namespace kelvo::platform {

// False when another client holds either grab.
bool grab_pointer_and_keyboard(xcb_connection_t* connection, const xcb_screen_t* screen,
                               std::uint16_t pointer_events, xcb_cursor_t cursor);

// Hands each event to `on_event` until it answers true, Escape is pressed,
// the stop signal fires or the server goes; true only when `on_event` ended it.
bool read_grabbed_events(xcb_connection_t* connection, const StopSignal& stop,
                         const std::function<bool(const xcb_generic_event_t&)>& on_event);

}  // namespace kelvo::platform
