#pragma once
// Status-bar items on the D-Bus session bus: each item is a
// StatusNotifierItem with its menu over com.canonical.dbusmenu, on a
// connection of its own, so that hiding an item releases its bus name (the
// status bar drops it) and showing it requests the name and registers with
// org.kde.StatusNotifierWatcher again.

#include <functional>
#include <memory>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

class TrayBackend;

struct StatusNotifierOptions {
  std::string bus_address;  // a D-Bus address, e.g. $DBUS_SESSION_BUS_ADDRESS
  // Required: runs menu and icon handlers on the main thread (clicks arrive
  // on the bus's thread).
  std::function<void(std::function<void()>)> post_to_main;
};

// Fails (OsApi) when the bus cannot be reached.
kelvo::Expected<std::shared_ptr<TrayBackend>, PlatformError> make_status_notifier_tray(
    StatusNotifierOptions options);

}  // namespace kelvo::platform
