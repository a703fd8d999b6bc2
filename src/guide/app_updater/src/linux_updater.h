#pragma once
// The updater on Linux: the release description from the configured HTTPS
// endpoint (our strict JSON {"version", "url", "signature"}; 204: none), the
// bundle (the new `kelvo` executable) downloaded over HTTPS beside the
// installed one, verified in full against the configured minisign key and
// only then renamed over the installed path. The running process keeps its
// image; the new one runs from the next launch.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "kelvo/app_updater/app_updater.h"

namespace kelvo::host {
class TaskExecutor;
}

namespace kelvo::app_updater {

inline constexpr std::size_t kDescriptionLimit = 64 * 1024;
inline constexpr std::size_t kBundleLimit = std::size_t{512} << 20;

struct LinuxUpdaterOptions {
  std::string endpoint;  // with "{{target}}", "{{arch}}", "{{current_version}}"
  std::string pubkey;    // Base64 of a minisign public-key file
  std::string current_version;
  std::filesystem::path installed_path;
  std::string trust_anchor_pem;  // empty: the system store
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds download_timeout{30 * 60'000};
  std::chrono::milliseconds idle_timeout{60'000};
  std::size_t bundle_limit = kBundleLimit;
};

// The build's processor architecture: "x86_64", "aarch64", ...
std::string build_arch();

std::shared_ptr<Updater> make_linux_updater(LinuxUpdaterOptions options,
                                            host::TaskExecutor& blocking);

// The blocking halves, for callers on the blocking pool.
Expected<std::optional<FoundUpdate>, std::string> check_release(
    const LinuxUpdaterOptions& options, const Headers& headers,
    const std::function<bool(std::string_view, std::string_view)>& rule);
Expected<void, std::string> download_verify_install(const LinuxUpdaterOptions& options,
                                                    const FoundUpdate& update);

}  // namespace kelvo::app_updater
