#pragma once
// Checks before an application's location is shown, and the "run as
// administrator" action, which no desktop here offers.

#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::applications {

// The path unchanged when it is non-empty, absolute and names an entry.
Expected<std::string, AppError> validate_reveal_path(std::string_view path);

// Never starts anything: always the error that says why.
AppError run_as_administrator(std::string_view path);

}  // namespace kelvo::applications
