#pragma once
// The X11 key monitor and synthesiser, each on a display connection of its
// own. The monitor reads XInput2 raw key presses on the root window (all
// keyboards, whatever has the focus) and turns each into characters with
// the keymap through xkbcommon, tracking only Shift and Lock; the
// synthesiser posts keys through XTEST.

#include <memory>
#include <string>

#include "kelvo/platform/key_monitor.h"
#include "kelvo/platform/key_synthesiser.h"

namespace kelvo::platform {

// Unavailable (and failing to start) when the display does not answer or
// lacks XInput2 2.1.
std::shared_ptr<GlobalKeyMonitor> make_x11_key_monitor(std::string display = {});
// Unavailable (posting nothing) when the display does not answer or lacks XTEST.
std::shared_ptr<KeySynthesiser> make_x11_key_synthesiser(std::string display = {});

}  // namespace kelvo::platform
