#include "kelvo/system_settings/system_settings.h"

#include <algorithm>

#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/opener.h"

namespace kelvo::system_settings {

const std::array<std::string_view, 36> kAllowedSettingsPanes = {
    "com.apple.wifi-settings-extension",
    "com.apple.BluetoothSettings",
    "com.apple.Network-Settings.extension",
    "com.apple.Notifications-Settings.extension",
    "com.apple.Sound-Settings.extension",
    "com.apple.Focus-Settings.extension",
    "com.apple.Screen-Time-Settings.extension",
    "com.apple.systempreferences.GeneralSettings",
    "com.apple.SystemProfiler.AboutExtension",
    "com.apple.Software-Update-Settings.extension",
    "com.apple.settings.Storage",
    "com.apple.Appearance-Settings.extension",
    "com.apple.Accessibility-Settings.extension",
    "com.apple.ControlCenter-Settings.extension",
    "com.apple.Siri-Settings.extension",
    "com.apple.Spotlight-Settings.extension",
    "com.apple.settings.PrivacySecurity.extension",
    "com.apple.Desktop-Settings.extension",
    "com.apple.Displays-Settings.extension",
    "com.apple.Wallpaper-Settings.extension",
    "com.apple.Battery-Settings.extension",
    "com.apple.Lock-Screen-Settings.extension",
    "com.apple.Touch-ID-Settings.extension",
    "com.apple.Users-Groups-Settings.extension",
    "com.apple.Internet-Accounts-Settings.extension",
    "com.apple.Keyboard-Settings.extension",
    "com.apple.Trackpad-Settings.extension",
    "com.apple.Mouse-Settings.extension",
    "com.apple.Print-Scan-Settings.extension",
    "com.apple.Date-Time-Settings.extension",
    "com.apple.Localization-Settings.extension",
    "com.apple.Sharing-Settings.extension",
    "com.apple.AirDrop-Handoff-Settings.extension",
    "com.apple.LoginItems-Settings.extension",
    "com.apple.Time-Machine-Settings.extension",
    "com.apple.Startup-Disk-Settings.extension",
};

bool is_allowed_settings_pane(std::string_view bundle_id) {
  return std::find(kAllowedSettingsPanes.begin(), kAllowedSettingsPanes.end(), bundle_id) !=
         kAllowedSettingsPanes.end();
}

SettingsPanes::SettingsPanes(std::shared_ptr<platform::Opener> opener)
    : opener_(std::move(opener)) {}

bool SettingsPanes::open_pane(const std::string& bundle_id) const {
  return opener_ &&
         opener_->open_url("x-apple.systempreferences:" + bundle_id, std::nullopt).has_value();
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  registry.manage(std::make_shared<SettingsPanes>(registry.try_get<platform::Opener>()));
}

}  // namespace kelvo::system_settings
