/*
 * Compares a manifest with the build's platform, SDK and application version, and writes the
 * verdict as JSON. The checks run in that order and the first mismatch is the answer, so a
 * manifest that fails several reports just one. The id filter applies the platform rule alone.
 */
#include "kelvo/extension_discovery/compatibility.h"

#include <algorithm>

#include "kelvo/base/log.h"
#include "kelvo/base/semver.h"
#include "log_source.h"

namespace kelvo::extension_discovery {

namespace {

using Status = CompatibilityStatus::Status;

// The match is exact and case-sensitive: "macos" is found, "macOS" is not. An empty list names no
// platform.
bool names_running_platform(const std::vector<std::string>& platforms) {
  return std::find(platforms.begin(), platforms.end(), kRunningPlatform) != platforms.end();
}

}  // namespace

CompatibilityStatus validate_compatibility(const extension_manifest::ExtensionManifest& manifest) {
  // An absent list allows any platform, while a list that is present but empty fails here.
  if (manifest.platforms && !names_running_platform(*manifest.platforms)) {
    return {Status::PlatformNotSupported, {}, *manifest.platforms};
  }
  if (manifest.kelvo_sdk) {
    auto requirement = semver::Requirement::parse(*manifest.kelvo_sdk);
    if (!requirement) {
      log_warn(kLogSource,
               "Extension has invalid kelvoSdk semver requirement; treating as Unknown");
      // A requirement that cannot be read ends the check as Unknown, before the lowest application
      // version is looked at.
      return {};
    }
    auto supported = semver::parse_version(SUPPORTED_SDK_VERSION);
    if (!supported) {
      log_warn(kLogSource,
               "Failed to parse SUPPORTED_SDK_VERSION: " + std::string(SUPPORTED_SDK_VERSION));
    } else if (!requirement->matches(*supported)) {
      return {Status::SdkMismatch, *manifest.kelvo_sdk, {}};
    }
  }
  if (manifest.min_app_version) {
    auto minimum = semver::parse_version(*manifest.min_app_version);
    auto current = semver::parse_version(kAppVersion);
    if (!minimum || !current) {
      log_warn(kLogSource, "Failed to parse version strings for minAppVersion check: min=" +
                               *manifest.min_app_version + ", current=" + std::string(kAppVersion));
    } else if (semver::compare(*current, *minimum) < 0) {
      // With kAppVersion 0.1.2, a minimum of "0.2.0" ends here with required "0.2.0"; a minimum of
      // "0.1.2" compares equal and passes.
      return {Status::AppVersionTooOld, *manifest.min_app_version, {}};
    }
  }
  // Compatible is claimed only for a manifest that states an SDK requirement. Without one the
  // answer stays Unknown, even if platform and application version fit.
  return manifest.kelvo_sdk ? CompatibilityStatus::compatible() : CompatibilityStatus{};
}

std::vector<std::string> filter_platform_compatible_ids(
    const std::vector<PlatformCheckItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (!item.platforms || names_running_platform(*item.platforms)) out.push_back(item.id);
  }
  return out;
}

// By hand: a tagged union whose "status" names the case, with the versions it compares.
void to_json(kelvo::Json& out, const CompatibilityStatus& status) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a status is added.
  switch (status.status) {
    case Status::Compatible:
      out = {{"status", "compatible"}};
      return;
    case Status::SdkMismatch:
      out = {{"status", "sdkMismatch"},
             {"required", status.required},
             {"supported", SUPPORTED_SDK_VERSION}};
      return;
    case Status::AppVersionTooOld:
      out = {
          {"status", "appVersionTooOld"}, {"required", status.required}, {"current", kAppVersion}};
      return;
    case Status::PlatformNotSupported:
      // Here "supported" is the manifest's list of platforms, whereas under "sdkMismatch" it is a
      // single version text; readers must look at "status" first.
      out = {{"status", "platformNotSupported"},
             {"platform", kRunningPlatform},
             {"supported", status.supported}};
      return;
    case Status::Unknown:
      out = {{"status", "unknown"}};
      return;
  }
}

}  // namespace kelvo::extension_discovery
