/*
 * Makes a uniquely named directory under the system's temporary directory and deletes it with its
 * content when the owning object goes.
 */
#include "extraction_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <string>

namespace kelvo::runtimes {

namespace fs = std::filesystem;

Expected<ExtractionDir, AppError> ExtractionDir::create() {
  std::error_code error;
  const auto directory = fs::temp_directory_path(error);
  if (error) return Unexpected(AppError::io(error));
  std::string pattern = (directory / "kelvo-runtime-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return Unexpected(AppError::io(std::error_code(errno, std::generic_category())));
  return ExtractionDir(fs::path(pattern));
}

ExtractionDir::~ExtractionDir() {
  // A moved-from object holds an empty path, so only the last owner removes the directory.
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace kelvo::runtimes
