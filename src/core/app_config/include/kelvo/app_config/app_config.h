#pragma once
// The built-in application configuration, as one read-only value.

#include <string>
#include <string_view>
#include <vector>

#include "kelvo/app_config/identity.h"
#include "kelvo/app_config/plugin_settings.h"
#include "kelvo/app_config/security_policy.h"
#include "kelvo/app_config/window_definition.h"

namespace kelvo::app_config {

struct AppConfig {
  Identity identity;
  std::vector<WindowDefinition> windows;  // in declaration order
  SecuritySettings security;
  PluginSettings plugins;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> custom_schemes;     // the URL schemes the application registers
  std::vector<std::string> plugin_namespaces;  // whose permission catalogues the access check knows

  const WindowDefinition* find_window(std::string_view label) const;
};

}  // namespace kelvo::app_config
