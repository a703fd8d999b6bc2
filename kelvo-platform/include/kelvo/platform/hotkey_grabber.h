#pragma once
// System-wide hotkeys on X11: each chord grabbed on the root window, also
// with Caps Lock and Num Lock on, from its own connection and reader thread.
// The modifiers come from the server's modifier map and the key codes from
// the current keymap, both read again when the keyboard mapping changes.
// A chord another client holds is refused; a held chord's auto-repeat is
// dropped, so it reports one press and one release.

#include <functional>
#include <memory>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/platform/global_hotkey.h"

namespace kelvo::platform {

class HotkeyGrabber {
 public:
  // Called on the reader thread, `pressed` false for the release.
  using Listener = std::function<void(const GlobalHotkey& hotkey, bool pressed)>;

  virtual ~HotkeyGrabber() = default;
  virtual void set_listener(Listener listener) = 0;
  // The refusal's display text when the chord cannot be grabbed.
  virtual Expected<void, std::string> grab(const GlobalHotkey& hotkey) = 0;
  virtual void release(const GlobalHotkey& hotkey) = 0;
};

// Nothing when the display does not answer.
std::shared_ptr<HotkeyGrabber> make_x11_hotkey_grabber(const std::string& display);

}  // namespace kelvo::platform
