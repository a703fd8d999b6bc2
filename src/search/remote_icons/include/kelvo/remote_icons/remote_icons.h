#pragma once
// Remote icons of extensions: an https address turned, once per extension and
// address, into a file of the icon cache folder and answered as a
// "kelvo-icon://localhost/" address. A cached icon never costs a request;
// a failure is not remembered. The download itself is the network's
// (kelvo/remote_icons/icon_download.h): this service answers from the cache
// and keeps what was downloaded.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
class ManagedState;
class TaskExecutor;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::remote_icons {

inline constexpr std::size_t kRemoteIconBodyCap = 2'097'152;

struct FetchedIcon {
  unsigned status = 0;
  std::string final_url;
  std::string body;
};

// Parses as an absolute URL with the scheme https in any case and no user
// name or password.
kelvo::Expected<void, kelvo::AppError> validate_remote_url(std::string_view url);

// The address to request: the scheme in lower case, the rest as given.
std::string remote_request_url(std::string_view url);

class RemoteIconService {
 public:
  RemoteIconService(std::filesystem::path cache_dir, host::TaskExecutor& blocking)
      : cache_dir_(std::move(cache_dir)), blocking_(blocking) {}

  const std::filesystem::path& cache_dir() const { return cache_dir_; }
  // Where `cached` and `keep` run.
  host::TaskExecutor& blocking() const { return blocking_; }

  // Checks the address; then the icon's "kelvo-icon" address when it is
  // cached already, nothing when it is to be downloaded. Blocking.
  kelvo::Expected<std::optional<std::string>, kelvo::AppError> cached(std::string_view extension_id,
                                                                      std::string_view url) const;
  // Makes the downloaded answer safe to show and keeps it; its "kelvo-icon"
  // address. Blocking.
  kelvo::Expected<std::string, kelvo::AppError> keep(std::string_view extension_id,
                                                     std::string_view url,
                                                     const FetchedIcon& fetched) const;

 private:
  std::filesystem::path cache_dir_;
  host::TaskExecutor& blocking_;
};

// Registers the RemoteIconService over "icon_cache" in the data folder, or a
// private folder of the runtime directory without one.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::remote_icons
