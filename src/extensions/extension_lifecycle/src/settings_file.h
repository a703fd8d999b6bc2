#pragma once
// The "extensions" member of the "settings" value in "settings.dat": read,
// and changed by one read-modify-write under the settings lock, so two
// changes never lose each other's work. A member that is not an object is
// an error and the file is left as it is.

#include <functional>
#include <optional>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"

namespace kelvo::extension_lifecycle::detail {

// "settings.dat is corrupt: '<key>' is not a JSON object"
AppError corrupt_settings(const char* key);

// The stored "enabled" map, when "settings", "extensions" and "enabled" all
// exist and "enabled" is an object.
std::optional<kelvo::Json> stored_enabled_map(ExtensionSettings& settings);

// `change(extensions)` edits the "extensions" object (created when missing)
// and answers whether anything changed, or an error that leaves all as it was; only then is the
// store saved. A failed save restores the previous value in memory.
Expected<void, AppError> update_extension_settings(
    ExtensionSettings& settings,
    const std::function<Expected<bool, AppError>(kelvo::Json& extensions)>& change);

}  // namespace kelvo::extension_lifecycle::detail
