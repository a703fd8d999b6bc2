#pragma once
// Everything decided from the central directory and the local headers before
// the first write: names, targets, duplicates, encryption and the size caps.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_file.h"
#include "central_directory.h"
#include "entry_name.h"
#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/zip/extract.h"

namespace kelvo::zip {

struct PlannedEntry {
  std::size_t index = 0;
  std::string name;  // as text
  SafePath safe;
  std::uint64_t data_start = 0;
};

// Fails with the error the first refused entry or cap gives.
Expected<std::vector<PlannedEntry>, AppError> plan_extraction(const std::filesystem::path& archive,
                                                              const ArchiveFile& file,
                                                              const CentralDirectory& directory,
                                                              const ExtractLimits& limits);

// "Failed to read zip archive {}: {}", the refusal of the archive as a whole.
AppError archive_error(const std::filesystem::path& archive, const std::string& reason);

}  // namespace kelvo::zip
