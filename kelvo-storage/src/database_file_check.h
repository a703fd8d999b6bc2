#pragma once
// A look at an existing database file before anything may write to it, so that
// a file that is not SQLite, is cut short, or was written by a newer release is
// refused with a clear error and left exactly as it was.

#include <cstdint>
#include <filesystem>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {

// Success for a missing or empty file (SQLite starts those afresh) and for a
// sound file whose schema version is at most `newest_known_version`.
Expected<void, StorageError> check_existing_database(const std::filesystem::path& file,
                                                     std::uint32_t newest_known_version);

}  // namespace kelvo::storage
