#pragma once
// What a command of a family below the extensions asks before it acts for an extension. The
// extension permission registry answers, and its install registers it under this type.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::permission_checks {

class PermissionChecks {
 public:
  virtual ~PermissionChecks() = default;

  // Whether the extension declared `permission`; a null identifier (the host's windows) and the
  // host identifier pass.
  virtual kelvo::Expected<void, kelvo::AppError> check(
      const std::optional<std::string>& extension_id, std::string_view permission) const = 0;

  // Whether the extension may have `url` opened: a web-default scheme, or one it declared in
  // its "shell:open-url" argument.
  virtual kelvo::Expected<void, kelvo::AppError> check_url_scheme(std::string_view extension_id,
                                                                  std::string_view url) const = 0;
};

}  // namespace kelvo::permission_checks
