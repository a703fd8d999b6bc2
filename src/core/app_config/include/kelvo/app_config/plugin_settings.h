#pragma once
// The settings the built-in configuration carries for the framework plug-ins.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo::app_config {

struct UpdaterSettings {
  bool active = false;  // carried without effect
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a whole minisign public-key file
};

struct PluginSettings {
  // Plug-in name -> its settings as JSON text, for plug-ins that parse their own entry.
  std::map<std::string, std::string, std::less<>> entries_json;
  std::vector<std::string> deep_link_schemes;
  UpdaterSettings updater;
};

// The update address for one request: the placeholders "{{target}}", "{{arch}}" and
// "{{current_version}}" filled in. An endpoint that is not https is refused.
kelvo::Expected<std::string, std::string> update_request_url(std::string_view endpoint,
                                                             std::string_view target,
                                                             std::string_view arch,
                                                             std::string_view current_version);

}  // namespace kelvo::app_config
