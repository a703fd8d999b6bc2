#pragma once
// Private copies of live browser databases. A browser keeps its history open
// and writing, with a write-ahead log beside it; readers copy the database
// with its "-wal" and "-shm" side files and read the copy. The cache hands
// the same copy out again while the source's three files keep their size and
// modification time and the copy is younger than its time to live, so a run
// of searches copies each database once. A copy is used only when the
// source's files did not change while it was made: a browser writing
// meanwhile could leave it torn.
//
// Copies live in fresh 0700 directories under the cache's root (the
// application's cache folder, never the shared temporary folder); a copy's
// directory goes when its last holder lets go. The cache empties its root of
// what an earlier run left when it is built, and of its own copies when it
// ends.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"

namespace kelvo {
class Clock;
}

namespace kelvo::browser_readers {

// One copy on disk: `path` the copied database, inside its own `dir`.
class Snapshot {
 public:
  Snapshot(std::filesystem::path path, std::filesystem::path dir)
      : path_(std::move(path)), dir_(std::move(dir)) {}
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path dir_;
};

struct FileFingerprint {
  std::uint64_t len = 0;
  std::timespec modified{};

  bool operator==(const FileFingerprint& other) const {
    return len == other.len && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

struct SnapshotFingerprint {
  FileFingerprint db;
  std::optional<FileFingerprint> wal;
  std::optional<FileFingerprint> shm;

  bool operator==(const SnapshotFingerprint&) const = default;
};

// The path with the four bytes of `suffix` appended: "History" gives "History-wal".
std::filesystem::path sidecar_path(const std::filesystem::path& path, std::string_view suffix);

// The file's fingerprint, nothing when it does not exist, or the system's error text.
Expected<std::optional<FileFingerprint>, std::string> optional_fingerprint(
    const std::filesystem::path& path);

class SnapshotCache {
 public:
  static constexpr std::chrono::seconds kTimeToLive{45};

  // Copies one file's bytes, `from` to the new file `to`; tests put a
  // writer between a copy and its check.
  using FileCopy = std::function<Expected<void, std::string>(const std::filesystem::path& from,
                                                             const std::filesystem::path& to)>;
  // A copy during which the source changed is made again, this many times
  // at most, before the copy fails.
  static constexpr int kCopyAttempts = 3;

  SnapshotCache(std::filesystem::path root, std::shared_ptr<const Clock> clock,
                std::chrono::nanoseconds ttl = kTimeToLive, FileCopy copy_file = {});
  ~SnapshotCache();
  SnapshotCache(const SnapshotCache&) = delete;
  SnapshotCache& operator=(const SnapshotCache&) = delete;

  // A copy of the database at `source` (the path as given: no
  // canonicalisation), or the error text. Thread-safe; waits while another
  // caller copies the same path.
  Expected<std::shared_ptr<const Snapshot>, std::string> copy_for_read(
      const std::filesystem::path& source);

  // Drops aged entries and the per-path locks nobody needs; every copy starts with it.
  void evict_expired();

  // How many entries and per-path locks the cache holds.
  std::size_t entry_count() const;
  std::size_t lock_count() const;

 private:
  struct CacheEntry {
    std::shared_ptr<const Snapshot> snapshot;
    SnapshotFingerprint fingerprint;
    std::chrono::steady_clock::time_point created_at;
  };

  Expected<std::shared_ptr<const Snapshot>, std::string> copy_locked(
      const std::filesystem::path& source);
  Expected<std::shared_ptr<const Snapshot>, std::string> copy_files(
      const std::filesystem::path& source) const;

  std::filesystem::path root_;
  std::shared_ptr<const Clock> clock_;
  std::chrono::nanoseconds ttl_;
  FileCopy copy_file_;
  // Lock order: a per-path lock, then entries_mutex_; locks_mutex_ alone or
  // under entries_mutex_.
  mutable std::mutex entries_mutex_;
  std::map<std::filesystem::path, CacheEntry> entries_;
  mutable std::mutex locks_mutex_;
  std::map<std::filesystem::path, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace kelvo::browser_readers
