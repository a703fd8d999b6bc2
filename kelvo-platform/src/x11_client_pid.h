#pragma once
// The process behind a window by the X server's own record of the client
// that made it (X-Resource), for windows that do not set _NET_WM_PID.

#include <xcb/xcb.h>

#include <cstdint>

namespace kelvo::platform {

// 0 when the server does not know it (a remote client, or the window is gone).
std::int32_t x11_client_pid(xcb_connection_t* connection, xcb_window_t window);

}  // namespace kelvo::platform
