#pragma once
// Handing paths and URLs to the desktop: the opener commands (checked
// against the caller's permissions) and the host's file manager actions
// (open a terminal in a folder, show an item in the file manager). Each call
// waits on the opener for a short bound at most: commands run it off the
// main thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::extension_permissions {
class ExtensionPermissionRegistry;
}
namespace kelvo::platform {
class Opener;
}

namespace kelvo::file_access {

using Home = std::optional<std::filesystem::path>;

// The caller's path text trimmed, "~" and "~/..." expanded, absolute and
// existing (links followed); not normalised.
kelvo::Expected<std::filesystem::path, kelvo::AppError> resolve_opener_path(std::string_view text,
                                                                            const Home& home);

// The permission "shell:open-url", then the web default or declared schemes.
kelvo::Expected<void, kelvo::AppError> opener_check(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::optional<std::string>& extension_id, std::string_view url);

struct OpenerCall {
  const extension_permissions::ExtensionPermissionRegistry& registry;
  platform::Opener& opener;
  const std::optional<std::string>& extension_id;
  const Home& home;
};

kelvo::Expected<void, kelvo::AppError> opener_reveal(const OpenerCall& call, std::string_view path);
// `with`: a desktop entry id; none or "inAppBrowser" opens with the default.
// Extensions may not open executables or desktop entries.
kelvo::Expected<void, kelvo::AppError> opener_open_path(const OpenerCall& call,
                                                        std::string_view path,
                                                        const std::optional<std::string>& with);
kelvo::Expected<void, kelvo::AppError> opener_open_url(const OpenerCall& call,
                                                       std::string_view url);

// The folder itself, or the folder that holds a file.
kelvo::Expected<std::filesystem::path, kelvo::AppError> resolve_terminal_dir(std::string_view path);
kelvo::Expected<void, kelvo::AppError> open_in_terminal(platform::Opener& opener,
                                                        std::string_view path);

kelvo::Expected<void, kelvo::AppError> validate_show_path(std::string_view path);
// Does not look at whether `path` exists: callers that need it check first.
kelvo::Expected<void, kelvo::AppError> reveal_in_file_manager(platform::Opener& opener,
                                                              const std::filesystem::path& path);
kelvo::Expected<void, kelvo::AppError> show_in_file_manager(platform::Opener& opener,
                                                            std::string_view path);

}  // namespace kelvo::file_access
