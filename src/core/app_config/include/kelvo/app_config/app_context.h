#pragma once
// The application context: the built-in configuration, the package information, the embedded
// front end, the default window icon and the access authority, assembled once at start.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/app_config/access_authority.h"
#include "kelvo/app_config/app_config.h"
#include "kelvo/app_config/embedded_assets.h"
#include "kelvo/app_config/identity.h"
#include "kelvo/base/expected.h"

namespace kelvo::app_config {

// Settings that replace built-in defaults. The updater's endpoint and verification key are
// settings (not only constants) so a build or a deployment can pin its own.
struct ContextOptions {
  BuildMode mode = BuildMode::Release;
  std::optional<std::string> updater_endpoint;
  std::optional<std::string> updater_pubkey;

  // Reads "KELVO_UPDATER_ENDPOINT" and "KELVO_UPDATER_PUBKEY"; unset means built-in.
  static ContextOptions from_environment(BuildMode mode);
};

inline constexpr int kWindowIconSize = 32;

class AppContext {
 public:
  const AppConfig& config() const { return config_; }
  const PackageInfo& package_info() const { return package_; }
  BuildMode mode() const { return mode_; }
  const EmbeddedAssets& assets() const { return *assets_; }
  // kWindowIconSize² RGBA pixels, row by row.
  const std::vector<std::uint8_t>& default_window_icon() const { return icon_; }
  const AccessAuthority& authority() const { return *authority_; }

  const ContentSecurityPolicy& policy() const { return config_.security.policy_for(mode_); }
  // The address under which a window's page is loaded ("index.html", "/settings"): below the
  // embedded origin, or the development server in a development build. Calls from pages under
  // it are local.
  std::string frontend_url(std::string_view page) const;
  AssetResponse serve(std::string_view request_url) const;

 private:
  friend class ContextAssembler;
  AppContext(AppConfig config, PackageInfo package, BuildMode mode, const EmbeddedAssets& assets,
             std::vector<std::uint8_t> icon, AccessAuthority authority);

  AppConfig config_;
  PackageInfo package_;
  BuildMode mode_;
  const EmbeddedAssets* assets_;
  std::vector<std::uint8_t> icon_;
  // Held apart so the scopes that CallScope borrows keep their address when the context moves.
  std::unique_ptr<const AccessAuthority> authority_;
};

// Fails only when the built-in data is malformed, with a message naming the entry.
kelvo::Expected<AppContext, std::string> build_context(const ContextOptions& options = {});

// The data the context is built from, as JSON texts: the configuration and the capability
// definitions by identifier.
struct ConfigSources {
  std::string app_config;
  std::vector<std::pair<std::string, std::string>> capabilities;
};
const ConfigSources& builtin_config_sources();
kelvo::Expected<AppContext, std::string> build_context_for_testing(const ConfigSources& sources,
                                                                   const ContextOptions& options);

}  // namespace kelvo::app_config
