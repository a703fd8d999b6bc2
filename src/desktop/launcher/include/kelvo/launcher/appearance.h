#pragma once
// The launcher panel's light or dark look: an explicit appearance, or none
// so that it follows the system; applying it also keeps the vibrancy view
// at the HUD material. While the preference is System, every switch of the
// system's look applies it again.

#include <functional>
#include <memory>
#include <string_view>

namespace kelvo::host {
class Window;
}
namespace kelvo::platform {
class SystemAppearanceSource;
}

namespace kelvo::launcher {

enum class PanelAppearance { Light, Dark, System };

inline constexpr char kLightAppearance[] = "NSAppearanceNameAqua";
inline constexpr char kDarkAppearance[] = "NSAppearanceNameDarkAqua";

// "light" and "dark" exactly; anything else is System.
PanelAppearance theme_preference_from(std::string_view text);
void apply_panel_appearance(host::Window* window, PanelAppearance preference);
// Light or Dark; Dark when the system gives no usable answer.
PanelAppearance detect_system_appearance(const platform::SystemAppearanceSource& source);
PanelAppearance resolve_theme_preference(const platform::SystemAppearanceSource& source,
                                         PanelAppearance preference);
// `preference` answers the stored preference; `apply_system` applies System
// to the launcher when it exists. Dropping the handle stops observing.
std::shared_ptr<void> install_appearance_observer(platform::SystemAppearanceSource& source,
                                                  std::function<PanelAppearance()> preference,
                                                  std::function<void()> apply_system);

}  // namespace kelvo::launcher
