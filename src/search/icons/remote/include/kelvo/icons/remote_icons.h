#pragma once
// Remote icons of extensions: an https address turned, once per extension and
// address, into a file of the icon cache folder and answered as a
// "kelvo-icon://localhost/" address. A cached icon never costs a request;
// a failure is not remembered.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/icons/remote_fetch.h"

namespace kelvo::extension_permissions {
class ExtensionPermissionRegistry;
}
namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::icons {

// Parses as an absolute URL with the scheme https in any case and no user
// name or password.
kelvo::Expected<void, kelvo::AppError> validate_remote_url(std::string_view url);

// Empty and "kelvo" are refused, "store" passes, any other extension needs "network".
kelvo::Expected<void, kelvo::AppError> check_remote_icon_caller(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    std::string_view extension_id);

class RemoteIconService {
 public:
  explicit RemoteIconService(std::filesystem::path cache_dir, FetchSettings settings = {})
      : cache_dir_(std::move(cache_dir)), settings_(std::move(settings)) {}

  const std::filesystem::path& cache_dir() const { return cache_dir_; }

  // The icon's "kelvo-icon" address, from the cache or downloaded; blocking.
  // The caller has been checked already.
  kelvo::Expected<std::string, kelvo::AppError> fetch(std::string_view extension_id,
                                                      std::string_view url) const;

 private:
  std::filesystem::path cache_dir_;
  FetchSettings settings_;
};

// Registers the RemoteIconService over "icon_cache" in the data folder, or a
// private folder of the runtime directory without one.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::icons
