#include <algorithm>
#include <chrono>
#include <cmath>

#include "kelvo/base/json.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/app_exit.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher/panel_window.h"
#include "kelvo/launcher/settings_readers.h"
#include "kelvo/platform/dock.h"
#include "kelvo/platform/tray_backend.h"
#include "kelvo/tray/cmdq_monitor.h"
#include "kelvo/tray/tray.h"

namespace kelvo::tray {

namespace {

constexpr std::array<TrayTexts, 5> kTexts = {{
    {"Settings", "Check for Updates", "Quit Kelvo", "Kelvo Settings"},
    {"Configurações", "Verificar atualizações", "Sair do Kelvo", "Configurações do Kelvo"},
    {"设置", "检查更新", "退出 Kelvo", "Kelvo 设置"},
    {"設定", "檢查更新", "結束 Kelvo", "Kelvo 設定"},
    {"Réglages", "Rechercher des mises à jour", "Quitter Kelvo", "Réglages Kelvo"},
}};

constexpr unsigned kGlyphSize = 36;
constexpr auto kSettingsRevealTimeout = std::chrono::milliseconds(250);

}  // namespace

TrayTexts tray_texts(locale::NativeLang lang) { return locale::native_text(kTexts, lang); }

platform::TrayIconImage tray_glyph() {
  // A ring: opaque between the two radii, soft at its edges.
  platform::TrayIconImage image{kGlyphSize, kGlyphSize, {}, true};
  image.rgba.reserve(kGlyphSize * kGlyphSize * 4);
  const double centre = (kGlyphSize - 1) / 2.0;
  for (unsigned y = 0; y < kGlyphSize; ++y) {
    for (unsigned x = 0; x < kGlyphSize; ++x) {
      const double dx = x - centre, dy = y - centre;
      const double distance = std::sqrt(dx * dx + dy * dy);
      const double edge = std::min(distance - 9.0, 15.0 - distance);
      const double alpha = std::clamp(edge + 0.5, 0.0, 1.0);
      image.rgba.insert(image.rgba.end(), {0, 0, 0, static_cast<std::uint8_t>(alpha * 255)});
    }
  }
  return image;
}

DesktopTray::DesktopTray(TrayDependencies deps) : deps_(std::move(deps)) {}

kelvo::Expected<void, kelvo::AppError> DesktopTray::setup(locale::NativeLang lang,
                                                          bool show_tray_icon) {
  const TrayTexts texts = tray_texts(lang);
  if (auto settings = deps_.windows.get("settings"))
    settings->set_title(std::string(texts.settings_title));
  platform::TrayItem item;
  item.id = std::string(kTrayId);
  item.menu = {{"settings", std::string(texts.settings), true},
               {"check-updates", std::string(texts.check_updates), true},
               {"quit", std::string(texts.quit), true}};
  item.icon = tray_glyph();
  deps_.backend->set_menu_handler([this](const std::string& tray_id, const std::string& menu_id) {
    if (tray_id == kTrayId) handle_menu(menu_id);
  });
  if (auto built = deps_.backend->create(std::move(item)); !built) return built;
  (void)deps_.backend->set_visible(std::string(kTrayId), show_tray_icon);
  return {};
}

void DesktopTray::handle_menu(const std::string& item_id) {
  if (item_id == "settings" || item_id == "check-updates") {
    if (auto settings = deps_.windows.get("settings")) show_settings_window(settings);
    if (item_id == "check-updates" && deps_.emit) deps_.emit(kCheckForUpdatesEvent);
  } else if (item_id == "quit") {
    if (deps_.exit) deps_.exit(0);
  }
}

void DesktopTray::show_settings_window(const std::shared_ptr<host::Window>& window) {
  if (window->is_visible()) {
    window->show();
    window->set_focus(true);
    return;
  }
  launcher::reveal_window_after_first_paint(
      window, kSettingsRevealTimeout, *deps_.timers,
      [&main = deps_.main_thread](std::function<void()> task) { main.post(std::move(task)); });
}

kelvo::Expected<void, kelvo::AppError> DesktopTray::set_tray_icon_visible(bool visible) {
  if (!deps_.backend->contains(std::string(kTrayId))) return {};
  auto changed = deps_.backend->set_visible(std::string(kTrayId), visible);
  if (!changed)
    return kelvo::Unexpected(
        kelvo::AppError::platform("Failed to set tray visibility: " + changed.error().message()));
  return {};
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  auto& windows = *host::host_state<host::WindowRegistry>(registry, "window registry");
  auto monitors = std::make_shared<KeyDownMonitors>();
  monitors->listen_to(windows);
  registry.manage(std::make_shared<DesktopTray>(TrayDependencies{
      std::make_shared<platform::FakeTrayBackend>(), std::make_shared<platform::InMemoryDock>(),
      windows, registry.try_get<host::TimerService>(),
      *host::host_state<host::MainLoop>(registry, "main loop"),
      [stores = registry.try_get<host::StorePlugin>()] {
        return stores && launcher::read_show_dock_icon(*stores);
      },
      [exit = registry.try_get<host::AppExit>()](int code) {
        if (exit && exit->request) exit->request(code);
      },
      [&registry](std::string_view event) {
        event_bridge::bridge_emit(registry, event, kelvo::Json());
      }}));
  registry.manage(std::move(monitors));
}

}  // namespace kelvo::tray
