#pragma once
// The scope of "shell:open-url": a URL an extension asks the host to open
// needs a web-default scheme or one the extension declared. Schemes that run
// code or reach local files can never be declared.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::extension_permissions {
class ExtensionPermissionRegistry;
}

namespace kelvo::extension_permissions::opener_scope {

// The lower-cased scheme before the first ":", or none when there is no valid one.
std::optional<std::string> parse_scheme(std::string_view url);

// The string entries of the extension's "shell:open-url" argument, in order.
std::vector<std::string> declared_schemes(const ExtensionPermissionRegistry& registry,
                                          std::string_view extension_id);

kelvo::Expected<void, kelvo::AppError> check_url_allowed(std::string_view url,
                                                         const std::vector<std::string>& declared);

// The manifest rule for one declared scheme.
kelvo::Expected<void, kelvo::AppError> validate_declared_scheme(std::string_view scheme);

}  // namespace kelvo::extension_permissions::opener_scope
