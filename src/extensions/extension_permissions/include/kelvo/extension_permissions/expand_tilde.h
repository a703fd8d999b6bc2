#pragma once
// "~" in an extension's path pattern: "~" alone is the home directory and a
// leading "~/" a path below it. No other form ("~user", a "~" elsewhere) is
// expanded. Shared by the file scopes and the extension file watchers.

#include <filesystem>
#include <string_view>

namespace kelvo::extension_permissions {

std::filesystem::path expand_tilde(std::string_view pattern, const std::filesystem::path& home);

}  // namespace kelvo::extension_permissions
