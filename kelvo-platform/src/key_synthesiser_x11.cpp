/*
 * Sends synthetic key presses to an X server through the XTest extension. The connection is opened
 * by the first public call that needs it and kept until destruction; a failed attempt is repeated
 * by the next call. The public methods take the mutex, and the private helpers rely on it being
 * held and, except for connected(), on an open display. A key travels from keysym to keycode by
 * way of the server's keymap, then goes out as a press and a release.
 */
#include "kelvo/base/log.h"
#include "kelvo/platform/key_input_x11.h"

// Xlib's macros (Success, None, Status) come after our own headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <mutex>
#include <string_view>

namespace kelvo::platform {

namespace {

class X11KeySynthesiser final : public KeySynthesiser {
 public:
  explicit X11KeySynthesiser(std::string display) : display_name_(std::move(display)) {}
  ~X11KeySynthesiser() override {
    if (display_) XCloseDisplay(display_);
  }

  bool available() override {
    std::lock_guard lock(mutex_);
    return connected();
  }

  void press_backspace() override {
    std::lock_guard lock(mutex_);
    if (!connected()) return;
    tap(keycode_of(XK_BackSpace));
    // XTest requests sit in Xlib's output buffer; XSync sends them and waits until the server has
    // handled them. False keeps queued events.
    XSync(display_, False);
  }

  // Ctrl with whichever key types "v" in the keymap now in use.
  void post_paste_chord() override {
    std::lock_guard lock(mutex_);
    if (!connected()) return;
    const KeyCode control = keycode_of(XK_Control_L);
    const KeyCode v = keycode_of(XK_v);
    // Both keys are looked up before anything is pressed, so a missing "v" cannot lead to a lone
    // Control press.
    if (control == 0 || v == 0) {
      kelvo::log_warn("platform", "[input] the keymap has no key for Control or \"v\": no paste");
      return;
    }
    // Control must go down before "v" and come up after it. Without the release the server would
    // go on treating Control as held.
    XTestFakeKeyEvent(display_, control, True, CurrentTime);
    tap(v);
    XTestFakeKeyEvent(display_, control, False, CurrentTime);
    XSync(display_, False);
  }

  bool press_keysym(std::string_view keysym) override {
    std::lock_guard lock(mutex_);
    if (!connected()) return false;
    const KeySym wanted = XStringToKeysym(std::string(keysym).c_str());
    const KeyCode key = wanted == NoSymbol ? 0 : keycode_of(wanted);
    // Zero stands for both an unknown keysym name and a keysym that the searched part of the
    // keymap lacks. X keycodes start at 8, so it cannot clash with a real key.
    if (key == 0) return false;
    tap(key);
    XSync(display_, False);
    return true;
  }

 private:
  bool connected() {
    if (display_) return true;
    // The static makes this run once per process, ahead of the first XOpenDisplay made here.
    static const bool threads = XInitThreads() != 0;
    static_cast<void>(threads);
    // Given a null name, Xlib takes the display from the DISPLAY environment variable.
    display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // A server without XTest counts as not connected. Resetting the pointer lets a later call try
    // again and keeps the destructor from closing the display twice.
    if (display_ && !XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
    return display_ != nullptr;
  }

  // Read from the server each time: this connection reads no events, so
  // Xlib's cached keymap would miss a change of layout.
  KeyCode keycode_of(KeySym wanted) {
    // The map holds per_code keysyms for each keycode, starting at min. With min 8 and per_code 7,
    // level 1 of keycode 10 is at (10 - 8) * 7 + 1 = 15.
    int min = 0, max = 0, per_code = 0;
    XDisplayKeycodes(display_, &min, &max);
    KeySym* map =
        XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per_code);
    if (!map) return 0;
    KeyCode found = 0;
    // The unshifted level first, so that the chord needs no Shift.
    for (int level = 0; level < std::min(per_code, 2) && found == 0; ++level)
      for (int code = min; code <= max && found == 0; ++code)
        if (map[(code - min) * per_code + level] == wanted) found = static_cast<KeyCode>(code);
    XFree(map);
    return found;
  }

  void tap(KeyCode key) {
    if (key == 0) return;
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
  }

  std::mutex mutex_;
  std::string display_name_;
  Display* display_ = nullptr;
};

}  // namespace

std::shared_ptr<KeySynthesiser> make_x11_key_synthesiser(std::string display) {
  return std::make_shared<X11KeySynthesiser>(std::move(display));
}

}  // namespace kelvo::platform
