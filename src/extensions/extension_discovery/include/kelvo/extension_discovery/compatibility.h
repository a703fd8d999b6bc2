#pragma once
// Whether a manifest fits the running build: its platform list, its SDK
// requirement and its lowest application version. Never refuses a manifest.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_manifest/manifest.h"

namespace kelvo::extension_discovery {

// The build values manifests are compared with.
inline constexpr std::string_view kRunningPlatform = "macos";
inline constexpr std::string_view kAppVersion = "0.1.2";
inline constexpr std::string_view SUPPORTED_SDK_VERSION = "4.22.0";

struct CompatibilityStatus {
  enum class Status { Compatible, SdkMismatch, AppVersionTooOld, PlatformNotSupported, Unknown };
  Status status = Status::Unknown;
  std::string required;                // SdkMismatch, AppVersionTooOld
  std::vector<std::string> supported;  // PlatformNotSupported
  bool operator==(const CompatibilityStatus&) const = default;

  static CompatibilityStatus compatible() { return {Status::Compatible, {}, {}}; }
};

CompatibilityStatus validate_compatibility(const extension_manifest::ExtensionManifest& manifest);

struct PlatformCheckItem {
  std::string id;
  std::optional<std::vector<std::string>> platforms;
};
KELVO_FIELDS(PlatformCheckItem, id, platforms);

// The ids whose platform list is absent or names the running platform.
std::vector<std::string> filter_platform_compatible_ids(
    const std::vector<PlatformCheckItem>& items);

void to_json(kelvo::Json& out, const CompatibilityStatus& status);

}  // namespace kelvo::extension_discovery
