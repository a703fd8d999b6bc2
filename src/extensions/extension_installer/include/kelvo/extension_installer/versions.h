#pragma once
// Strict SemVer 2.0 versions as installs and updates compare them: three
// numeric parts without leading zeros, optional pre-release and build parts;
// build metadata breaks the last tie (none first, then identifier by
// identifier as pre-releases are compared).

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::extension_installer {

// Why `text` is not a strict version; none when it is one.
std::optional<std::string> strict_version_error(std::string_view text);
// -1, 0 or 1; both must be strict versions.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace kelvo::extension_installer
