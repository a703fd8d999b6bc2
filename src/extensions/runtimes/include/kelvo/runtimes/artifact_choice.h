#pragma once
// Choosing what to install: the entry (remote first, whole, else built-in),
// its newest semantic version and that version's artifact for the platform.

#include <span>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/runtimes/catalog.h"
#include "kelvo/runtimes/platform_key.h"

namespace kelvo::runtimes {

struct ResolvedArtifact {
  std::string version;  // as written in the catalog; a semantic version
  PlatformArtifact artifact;
};

// The remote entry when the remote catalog lists `name`, otherwise the
// built-in one; entries are never merged. Null when neither lists it.
const RuntimeEntry* resolve_runtime_entry(const RuntimeCatalog* remote,
                                          const RuntimeCatalog& builtin, std::string_view name);

// Whether `version` is a strict semantic version; only such a version is
// ever chosen, so a key with "/" or ".." never reaches a path.
bool is_semantic_version(std::string_view version);

// The greatest of `versions`, all semantic versions and at least one.
const std::string& latest_version(std::span<const std::string> versions);

// NotFound for an unknown runtime, an entry without a semantic version or a
// newest version without a build for the platform; Platform when `platform`
// is a failure.
Expected<ResolvedArtifact, AppError> resolve_artifact_from_catalog(
    const RuntimeCatalog* remote, const RuntimeCatalog& builtin, std::string_view name,
    const Expected<std::string, std::string>& platform = build_platform_key());

}  // namespace kelvo::runtimes
