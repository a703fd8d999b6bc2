#pragma once
// The steps every reader of a browser database shares: nothing when the file
// is not there, else its copy, opened as the rows module opens copies.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kelvo/browser_readers/snapshot_cache.h"
#include "kelvo/storage/browser_files.h"

namespace kelvo::browser_readers {

// The copy's connection; it holds the snapshot for as long as it lives.
struct OpenCopy {
  std::shared_ptr<const Snapshot> snapshot;
  storage::Connection db;
};

inline bool file_exists(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0;
}

// Copies and opens `file`, which exists.
inline Expected<OpenCopy, std::string> open_database_copy(SnapshotCache& cache,
                                                          const std::filesystem::path& file) {
  KELVO_TRY(auto snapshot, cache.copy_for_read(file));
  KELVO_TRY(auto db, storage::browser_files::open_copy(snapshot->path()));
  return OpenCopy{std::move(snapshot), std::move(db)};
}

}  // namespace kelvo::browser_readers
