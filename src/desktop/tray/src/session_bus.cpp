#include "kelvo/base/log.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/platform/tray_backend.h"
#include "kelvo/platform/tray_status_notifier.h"
#include "kelvo/tray/tray.h"

namespace kelvo::tray {

void DesktopTray::connect_session_bus(const host::InstallEnv& env) {
  const std::string address = env.variable("DBUS_SESSION_BUS_ADDRESS");
  if (address.empty()) {
    kelvo::log_info("tray", "[tray] no session bus: the tray icon is kept in memory");
    return;
  }
  auto backend = platform::make_status_notifier_tray(
      {address,
       [&main = deps_.main_thread](std::function<void()> task) { main.post(std::move(task)); }});
  if (!backend) {
    kelvo::log_info("tray", "[tray] the session bus cannot be reached (" +
                                backend.error().message() + "): the tray icon is kept in memory");
    return;
  }
  deps_.backend = std::move(*backend);
}

}  // namespace kelvo::tray
