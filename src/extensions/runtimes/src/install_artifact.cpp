/*
 * Turns a downloaded file into an installed version directory. A raw file is copied straight from
 * the directory it was downloaded to; an archive is first unpacked into a temporary directory and
 * the executable is taken from there. Both ways end in the same step, which fills the staging
 * directory and then swaps it in for the final one.
 */
#include "install_artifact.h"

#include <optional>

#include "atomic_install.h"
#include "executable_copy.h"
#include "extraction_dir.h"
#include "kelvo/zip/extract.h"

namespace kelvo::runtimes {

namespace fs = std::filesystem;

namespace {

Expected<void, AppError> install_from(extension_installer::FileOperations& files,
                                      const ArtifactInstall& install, const fs::path& root,
                                      const std::string& relative) {
  const auto copy_in = [&](const fs::path& staging) {
    return copy_executable(root, relative, staging / install.executable_name);
  };
  return install_atomically(files, install.staging, install.final_dir, copy_in);
}

}  // namespace

Expected<void, AppError> install_artifact(extension_installer::FileOperations& files,
                                          const ArtifactInstall& install) {
  if (install.format == ArchiveFormat::Raw)
    return install_from(files, install, install.download.parent_path(),
                        install.download.filename().string());

  const std::string relative = install.path_in_archive.value_or(install.executable_name);
  // Checked before anything is unpacked, so a bad path costs no extraction.
  if (auto checked = check_path_in_archive(relative); !checked) return checked;
  auto unpacked = ExtractionDir::create();
  if (!unpacked) return Unexpected(std::move(unpacked).error());
  const auto extracted = install.format == ArchiveFormat::Zip
                             ? zip::extract_zip(install.download, unpacked->path())
                             : zip::extract_tar_gz(install.download, unpacked->path());
  if (!extracted) return extracted;
  // `unpacked` lives until this call has returned, so the copy's source is still there.
  return install_from(files, install, unpacked->path(), relative);
}

}  // namespace kelvo::runtimes
