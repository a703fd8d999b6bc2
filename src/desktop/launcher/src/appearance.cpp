#include "kelvo/launcher/appearance.h"

#include "kelvo/base/log.h"
#include "kelvo/host/window.h"
#include "kelvo/launcher/window_ops.h"
#include "kelvo/platform/system_appearance.h"
#include "log_source.h"

namespace kelvo::launcher {

PanelAppearance theme_preference_from(std::string_view text) {
  if (text == "light") return PanelAppearance::Light;
  if (text == "dark") return PanelAppearance::Dark;
  return PanelAppearance::System;
}

void apply_panel_appearance(host::Window* window, PanelAppearance preference) {
  if (!window) {
    log_warn(kLogSource, "[apply_panel_appearance] null ns_window pointer");
    return;
  }
  bool vibrancy_found = false;
  window->update_native([&](host::NativeWindowState& state) {
    switch (preference) {
      case PanelAppearance::Light:
        state.appearance = kLightAppearance;
        break;
      case PanelAppearance::Dark:
        state.appearance = kDarkAppearance;
        break;
      case PanelAppearance::System:
        state.appearance.reset();
        break;
    }
    if (auto* vibrancy = host::find_subview(state, true)) {
      vibrancy_found = true;
      if (vibrancy->material != kHudWindowMaterial) vibrancy->material = kHudWindowMaterial;
    }
  });
  if (!vibrancy_found) log_warn(kLogSource, "[apply_panel_appearance] vibrancy view not found");
}

PanelAppearance detect_system_appearance(const platform::SystemAppearanceSource& source) {
  const auto dark = source.dark();
  return dark && !*dark ? PanelAppearance::Light : PanelAppearance::Dark;
}

PanelAppearance resolve_theme_preference(const platform::SystemAppearanceSource& source,
                                         PanelAppearance preference) {
  return preference == PanelAppearance::System ? detect_system_appearance(source) : preference;
}

std::shared_ptr<void> install_appearance_observer(platform::SystemAppearanceSource& source,
                                                  std::function<PanelAppearance()> preference,
                                                  std::function<void()> apply_system) {
  return source.on_change(
      [preference = std::move(preference), apply_system = std::move(apply_system)] {
        if (preference() == PanelAppearance::System) apply_system();
      });
}

}  // namespace kelvo::launcher
