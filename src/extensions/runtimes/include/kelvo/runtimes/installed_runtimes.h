#pragma once
// What lies under the runtimes root, as the settings page shows it, and the
// removal of one runtime with all its versions.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::runtimes {

class RuntimeManager;

struct InstalledRuntimeInfo {
  std::string name;              // the runtime directory's name
  std::string version;           // the version directory's name, whatever it is
  std::filesystem::path path;    // the version directory
  std::uint64_t size_bytes = 0;  // its regular files, links not followed
};
// {"name":…,"version":…,"path":…,"sizeBytes":…}
void to_json(kelvo::Json& out, const InstalledRuntimeInfo& info);

// Every directory two levels below `root`, in listing order (names in lossy
// UTF-8); files at either level are skipped. Empty when `root` does not
// exist; Io when a listing or an entry cannot be read.
Expected<std::vector<InstalledRuntimeInfo>, AppError> list_installed_runtimes(
    const std::filesystem::path& root);

// Removes the runtime's directory with every version below it; nothing to
// do when it does not exist. Refused with Validation while a download of the
// runtime holds its lock: the removal never waits and never pulls files from
// under an installation. Recorded consumers stay.
Expected<void, AppError> remove_installed_runtime(RuntimeManager& manager, std::string_view name);

}  // namespace kelvo::runtimes
