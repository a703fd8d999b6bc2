#include "kelvo/app_config/window_definition.h"

#include <algorithm>
#include <cctype>

#include "kelvo/app_config/app_config.h"
#include "kelvo/base/ascii.h"

namespace kelvo::app_config {

std::string_view to_string(TitleBarStyle style) {
  switch (style) {
    case TitleBarStyle::Visible:
      return "visible";
    case TitleBarStyle::Transparent:
      return "transparent";
    case TitleBarStyle::Overlay:
      return "overlay";
  }
  return "visible";
}

TitleBarStyle title_bar_style_from(std::string_view text) {
  const std::string lower = ascii::lower(text);
  if (lower == "transparent") return TitleBarStyle::Transparent;
  if (lower == "overlay") return TitleBarStyle::Overlay;
  return TitleBarStyle::Visible;
}

const WindowDefinition* AppConfig::find_window(std::string_view label) const {
  auto it = std::find_if(windows.begin(), windows.end(),
                         [&](const WindowDefinition& w) { return w.label == label; });
  return it == windows.end() ? nullptr : &*it;
}

}  // namespace kelvo::app_config
