#pragma once
// Starting an application by its path: a desktop entry through "gio launch"
// (a detached child started from an argument vector), anything else through
// the desktop's opener.

#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::platform {
class Opener;
}

namespace kelvo::applications {

// `gio`: the program that launches desktop entries.
Expected<void, AppError> open_application_path(platform::Opener& opener, std::string_view path,
                                               const std::string& gio = "gio");

}  // namespace kelvo::applications
