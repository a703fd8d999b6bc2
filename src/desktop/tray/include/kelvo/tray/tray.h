#pragma once
// The program's status-bar icon "kelvo-tray" with the menu Settings, Check
// for Updates, Quit in the native UI language; and the Dock policy: a Dock
// icon when the user asked for one or while the settings or onboarding
// window is on screen, none otherwise.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/locale/native_lang.h"

namespace kelvo::host {
struct InstallEnv;
class ManagedState;
class TaskExecutor;
class TimerService;
class Window;
class WindowRegistry;
}  // namespace kelvo::host

namespace kelvo::platform {
class Dock;
class TrayBackend;
struct TrayIconImage;
}  // namespace kelvo::platform

namespace kelvo::tray {

inline constexpr std::string_view kTrayId = "kelvo-tray";
inline constexpr std::string_view kCheckForUpdatesEvent = "check-for-updates";

struct TrayTexts {
  std::string_view settings;
  std::string_view check_updates;
  std::string_view quit;
  std::string_view settings_title;
};
TrayTexts tray_texts(locale::NativeLang lang);

// 36 x 36 black pixels with their own alpha, a template image.
platform::TrayIconImage tray_glyph();

struct TrayDependencies {
  std::shared_ptr<platform::TrayBackend> backend;
  std::shared_ptr<platform::Dock> dock;
  host::WindowRegistry& windows;
  std::shared_ptr<host::TimerService> timers;
  host::TaskExecutor& main_thread;
  // The stored "showDockIcon", read at each call.
  std::function<bool()> read_show_dock_icon;
  std::function<void(int code)> exit;
  // Sends "check-for-updates" through the event bridge.
  std::function<void(std::string_view event)> emit;
};

class DesktopTray {
 public:
  explicit DesktopTray(TrayDependencies deps);

  // Before `setup`: the icon goes on the session bus of DBUS_SESSION_BUS_ADDRESS
  // as a StatusNotifierItem. Without a bus it stays in the in-memory backend,
  // and one info line says so.
  void connect_session_bus(const host::InstallEnv& env);

  // Builds the icon and its menu, titles the settings window, and shows the
  // icon or not. A failure to build stops start-up.
  kelvo::Expected<void, kelvo::AppError> setup(locale::NativeLang lang, bool show_tray_icon);
  // The menu's answer, by item id; on the main thread.
  void handle_menu(const std::string& item_id);
  // Success when there is no icon.
  kelvo::Expected<void, kelvo::AppError> set_tray_icon_visible(bool visible);

  // Regular while `show_dock_icon` or a counted window is visible; then the
  // visible window is focused and the application activated.
  void apply_activation_policy(bool show_dock_icon);
  // Re-applies the stored setting when the window gains focus or goes away.
  std::shared_ptr<void> track_app_window(const std::shared_ptr<host::Window>& window);
  // The settings window's close request hides it and re-applies the policy.
  std::shared_ptr<void> handle_settings_close(const std::shared_ptr<host::Window>& window);

 private:
  void show_settings_window(const std::shared_ptr<host::Window>& window);

  TrayDependencies deps_;
};

// Registers DesktopTray and the KeyDownMonitors the window layer delivers to,
// over what the application manages (window registry, timers, main loop,
// settings store, exit). No status bar or Dock is driven: the in-memory ones
// stand in.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::tray
