#include "x11_grab.h"

#include "x11_pixels.h"

namespace kelvo::platform {

bool grab_pointer_and_keyboard(xcb_connection_t* connection, const xcb_screen_t* screen,
                               std::uint16_t pointer_events, xcb_cursor_t cursor) {
  XReply<xcb_grab_pointer_reply_t> pointer(xcb_grab_pointer_reply(
      connection,
      xcb_grab_pointer(connection, 0, screen->root, pointer_events, XCB_GRAB_MODE_ASYNC,
                       XCB_GRAB_MODE_ASYNC, XCB_NONE, cursor, XCB_CURRENT_TIME),
      nullptr));
  XReply<xcb_grab_keyboard_reply_t> keyboard(
      xcb_grab_keyboard_reply(connection,
                              xcb_grab_keyboard(connection, 0, screen->root, XCB_CURRENT_TIME,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                              nullptr));
  return pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS && keyboard &&
         keyboard->status == XCB_GRAB_STATUS_SUCCESS;
}

}  // namespace kelvo::platform
