#include "kelvo/app_config/app_context.h"

#include <cstdlib>

#include "capability_parser.h"
#include "config_error.h"
#include "config_parser.h"
#include "window_icon.h"

namespace kelvo::app_config {

ContextOptions ContextOptions::from_environment(BuildMode mode) {
  ContextOptions options;
  options.mode = mode;
  if (const char* endpoint = std::getenv("KELVO_UPDATER_ENDPOINT"); endpoint && *endpoint) {
    options.updater_endpoint = endpoint;
  }
  if (const char* pubkey = std::getenv("KELVO_UPDATER_PUBKEY"); pubkey && *pubkey) {
    options.updater_pubkey = pubkey;
  }
  return options;
}

AppContext::AppContext(AppConfig config, PackageInfo package, BuildMode mode,
                       const EmbeddedAssets& assets, std::vector<std::uint8_t> icon,
                       AccessAuthority authority)
    : config_(std::move(config)),
      package_(std::move(package)),
      mode_(mode),
      assets_(&assets),
      icon_(std::move(icon)),
      authority_(std::make_unique<const AccessAuthority>(std::move(authority))) {}

AssetResponse AppContext::serve(std::string_view request_url) const {
  return serve_page(*assets_, policy(), request_url);
}

std::string AppContext::frontend_url(std::string_view page) const {
  while (page.starts_with('/')) page.remove_prefix(1);
  if (mode_ == BuildMode::Development) {
    std::string base = config_.identity.dev_url;
    if (!base.ends_with('/')) base += '/';
    return base + std::string(page);
  }
  return config_.identity.embedded_origin + "/" + std::string(page);
}

class ContextAssembler {
 public:
  static AppContext assemble(const ConfigSources& sources, const ContextOptions& options) {
    detail::ParsedConfig parsed = detail::parse_app_config(sources.app_config, options);
    const AppConfig& config = parsed.config;
    detail::AccessTables tables = detail::build_access_tables(
        sources.capabilities, config.security.capabilities, config.plugin_namespaces);
    std::optional<std::string_view> dev_base;
    if (options.mode == BuildMode::Development) dev_base = config.identity.dev_url;
    PageClassifier pages(config.identity.embedded_origin, dev_base, config.custom_schemes);
    AccessAuthority authority(CommandPermissionTable(std::move(tables.rows)),
                              std::move(tables.scopes), std::move(pages));
    return AppContext(std::move(parsed.config), std::move(parsed.package), options.mode,
                      EmbeddedAssets::builtin(), detail::default_window_icon_pixels(),
                      std::move(authority));
  }
};

namespace {

kelvo::Expected<AppContext, std::string> assemble(const ConfigSources& sources,
                                                  const ContextOptions& options) {
  try {
    return ContextAssembler::assemble(sources, options);
  } catch (const detail::ConfigError& error) {
    return kelvo::Unexpected(std::string("built-in configuration: ") + error.what());
  }
}

}  // namespace

kelvo::Expected<AppContext, std::string> build_context(const ContextOptions& options) {
  return assemble(builtin_config_sources(), options);
}

kelvo::Expected<AppContext, std::string> build_context_for_testing(const ConfigSources& sources,
                                                                   const ContextOptions& options) {
  return assemble(sources, options);
}

}  // namespace kelvo::app_config
