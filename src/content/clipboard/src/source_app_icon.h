#pragma once
// The icon of a clipboard item's source application, as the application
// layer extracted and cached it for its own list. On Linux the source's path
// names the application's desktop entry or the program it runs; a program is
// matched by its base name to the one shown entry that runs it.

#include <optional>
#include <string>

namespace kelvo::applications {
class ApplicationService;
}

namespace kelvo::clipboard {

// "kelvo-icon://localhost/<file>" of the application's cached icon, or
// nothing: a relative path, an entry that is not shown, a program that no
// entry or more than one runs, an application without an icon.
std::optional<std::string> source_app_icon(applications::ApplicationService& applications,
                                           const std::string& app_path);

}  // namespace kelvo::clipboard
