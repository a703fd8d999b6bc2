#pragma once
// The pointer and keyboard grabs on the root that the screen pickers hold
// while the user chooses; they end with the connection.

#include <xcb/xcb.h>

#include <cstdint>

namespace kelvo::platform {

// False when another client holds either grab.
bool grab_pointer_and_keyboard(xcb_connection_t* connection, const xcb_screen_t* screen,
                               std::uint16_t pointer_events, xcb_cursor_t cursor);

}  // namespace kelvo::platform
