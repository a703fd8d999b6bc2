#pragma once
// From a verified download to an installed version directory: unpacking,
// taking the executable out and swapping the version directory in. Blocking;
// the download runs it on the blocking pool.

#include <filesystem>
#include <optional>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/extension_installer/staging.h"
#include "kelvo/runtimes/catalog.h"

namespace kelvo::runtimes {

struct ArtifactInstall {
  std::filesystem::path download;  // the verified file
  ArchiveFormat format = ArchiveFormat::Raw;
  // The executable's "/"-separated path inside the archive; none: the
  // executable's name at its top level. Not used for a raw file.
  std::optional<std::string> path_in_archive;
  std::string executable_name;
  std::filesystem::path staging;
  std::filesystem::path final_dir;
};

// The archive is unpacked into a temporary directory that is gone when this
// returns. Validation for a path in the archive that is absolute or climbs
// out; the unpacker's errors; Io for a missing or unusable executable and
// for the install's file-system steps. A failure leaves an earlier install
// of the version as it was.
Expected<void, AppError> install_artifact(extension_installer::FileOperations& files,
                                          const ArtifactInstall& install);

}  // namespace kelvo::runtimes
