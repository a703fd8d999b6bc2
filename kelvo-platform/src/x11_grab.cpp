/*
 * Takes the pointer and keyboard for one client, then passes that connection's events to a
 * callback until something ends the wait. The reader empties XCB's queue before it sleeps on two
 * descriptors, the connection's and the stop signal's, so either can wake it.
 */
#include "x11_grab.h"

#include <X11/keysym.h>
#include <poll.h>
#include <xcb/xcb_keysyms.h>

#include <cerrno>
#include <memory>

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
  // A pointer grab that succeeded is still held when the keyboard one fails, so a caller that gets
  // false must close the connection to let go of it.
  return pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS && keyboard &&
         keyboard->status == XCB_GRAB_STATUS_SUCCESS;
}

bool read_grabbed_events(xcb_connection_t* connection, const StopSignal& stop,
                         const std::function<bool(const xcb_generic_event_t&)>& on_event) {
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
      xcb_key_symbols_alloc(connection), xcb_key_symbols_free);
  pollfd waits[] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
  while (!xcb_connection_has_error(connection)) {
    // Emptied before the poll: events XCB has already read into its queue no longer make the
    // socket readable, so sleeping first could strand them.
    while (XReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
      // The top bit marks an event sent by another client; without the mask such a key press would
      // read as 0x82 instead of 2.
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        // Column 0 is the keysym without modifiers, so Shift+Escape cancels as well, and the
        // callback does not see that press.
        if (xcb_key_symbols_get_keysym(symbols.get(), press->detail, 0) == XK_Escape) return false;
      }
      if (on_event(*event)) return true;
    }
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) break;
    if (waits[1].revents != 0) break;  // cancelled
  }
  return false;
}

}  // namespace kelvo::platform
