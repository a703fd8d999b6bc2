#pragma once
// The application configuration read from its built-in JSON text. Throws ConfigError
// (config_error.h).

#include <string_view>

#include "kelvo/app_config/app_config.h"
#include "kelvo/app_config/app_context.h"
#include "kelvo/app_config/identity.h"

namespace kelvo::app_config::detail {

struct ParsedConfig {
  AppConfig config;
  PackageInfo package;
};

ParsedConfig parse_app_config(std::string_view text, const ContextOptions& options);

// Checks a minisign public key given as the Base64 text of its whole key file.
void check_updater_pubkey(std::string_view pubkey, std::string_view where);

}  // namespace kelvo::app_config::detail
