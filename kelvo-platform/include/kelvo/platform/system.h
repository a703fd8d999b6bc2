#pragma once
// The user's general folders, from the XDG base directories: home ($HOME,
// else the password database), data and local data ($XDG_DATA_HOME, else
// ~/.local/share) and configuration ($XDG_CONFIG_HOME, else ~/.config). A
// relative XDG value is ignored, as the base-directory rules ask. Paths are
// bytes as the system gives them.

#include <filesystem>
#include <string>

#include "kelvo/base/expected.h"

namespace kelvo::platform {

enum class UserDir { Home, Data, LocalData, Config };

// The error is the reason text ("unknown path" when nothing names it).
kelvo::Expected<std::filesystem::path, std::string> user_dir(UserDir which);

}  // namespace kelvo::platform
