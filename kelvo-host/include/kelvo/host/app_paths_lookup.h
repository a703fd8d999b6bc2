#pragma once
// Finding the application's directories (kelvo/host/app_paths.h).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/host/app_paths.h"

namespace kelvo::host {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// From the process environment, or from `env` when given (tests).
// Fails when neither HOME nor the XDG variable of a directory is set.
std::optional<AppPaths> app_paths_from_environment(std::string_view identifier = kAppIdentifier,
                                                   EnvLookup env = {});

// Every directory under one root (tests): root/data/<id>, root/config/<id>,
// root/cache/<id>, root/config/autostart, root/runtime/<id>.
AppPaths app_paths_under(const std::filesystem::path& root,
                         std::string_view identifier = kAppIdentifier);

}  // namespace kelvo::host
