/*
 * Tells whether input access exists by making a trial connection to the X display, closed again on
 * return; an unset or empty DISPLAY means no.
 */
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "kelvo/base/log.h"
#include "kelvo/platform/input.h"

namespace kelvo::platform {

bool is_accessibility_trusted() {
  const char* display = std::getenv("DISPLAY");
  return is_accessibility_trusted(display ? display : "");
}

bool is_accessibility_trusted(const std::string& display) {
  if (display.empty()) return false;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(display.c_str(), nullptr), xcb_disconnect);
  // xcb_connect returns a connection object even when it fails, so this check, not a null test,
  // gives the answer.
  return xcb_connection_has_error(connection.get()) == 0;
}

void open_accessibility_prefs() {
  kelvo::log_warn("platform",
                  "[input] no accessibility settings to open: on X11 every client of the display "
                  "may read and send input, so access follows the display alone");
}

}  // namespace kelvo::platform
