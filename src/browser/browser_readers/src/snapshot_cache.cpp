#include "kelvo/browser_readers/snapshot_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "file_copy.h"
#include "kelvo/base/clock.h"

namespace kelvo::browser_readers {

namespace {

constexpr std::string_view kWalSuffix = "-wal";
constexpr std::string_view kShmSuffix = "-shm";

FileFingerprint fingerprint_of(const struct stat& info) {
  return FileFingerprint{static_cast<std::uint64_t>(info.st_size), info.st_mtim};
}

std::string stat_error(const std::filesystem::path& path) {
  return std::string(std::strerror(errno)) + ": " + path.string();
}

// A browser may write within one tick of the file clock and keep a file's
// size, which the fingerprint cannot see; a database in rollback-journal
// mode shows a writer in two more places. SQLite bumps the change counter
// in the header (bytes 24 to 27) at every commit, and a transaction under
// way keeps a journal that starts with the journal's magic.
bool read_at(const std::filesystem::path& path, off_t offset, unsigned char* into,
             std::size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const auto got = ::pread(fd, into, size, offset);
  ::close(fd);
  return got == static_cast<ssize_t>(size);
}

std::array<unsigned char, 4> change_counter(const std::filesystem::path& source) {
  std::array<unsigned char, 4> counter{};
  read_at(source, 24, counter.data(), counter.size());
  return counter;
}

bool journal_in_use(const std::filesystem::path& source) {
  constexpr std::array<unsigned char, 8> kJournalMagic = {0xd9, 0xd5, 0x05, 0xf9,
                                                          0x20, 0xa1, 0x63, 0xd7};
  std::array<unsigned char, 8> head{};
  return read_at(sidecar_path(source, "-journal"), 0, head.data(), head.size()) &&
         head == kJournalMagic;
}

Expected<SnapshotFingerprint, std::string> fingerprint_now(const std::filesystem::path& source) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return Unexpected(stat_error(source));
  SnapshotFingerprint fingerprint{fingerprint_of(info), std::nullopt, std::nullopt};
  KELVO_TRY(fingerprint.wal, optional_fingerprint(sidecar_path(source, kWalSuffix)));
  KELVO_TRY(fingerprint.shm, optional_fingerprint(sidecar_path(source, kShmSuffix)));
  return fingerprint;
}

}  // namespace

Snapshot::~Snapshot() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path sidecar_path(const std::filesystem::path& path, std::string_view suffix) {
  return std::filesystem::path(path.native() + std::string(suffix));
}

Expected<std::optional<FileFingerprint>, std::string> optional_fingerprint(
    const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return std::optional<FileFingerprint>(fingerprint_of(info));
  if (errno == ENOENT) return std::optional<FileFingerprint>();
  return Unexpected(stat_error(path));
}

SnapshotCache::SnapshotCache(std::filesystem::path root, std::shared_ptr<const Clock> clock,
                             std::chrono::nanoseconds ttl, FileCopy copy_file)
    : root_(std::move(root)),
      clock_(std::move(clock)),
      ttl_(ttl),
      copy_file_(copy_file ? std::move(copy_file) : FileCopy(&copy_regular_file)) {
  // What a run that ended without its teardown left behind.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root_, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

SnapshotCache::~SnapshotCache() {
  {
    std::lock_guard lock(entries_mutex_);
    entries_.clear();
  }
  // Copies still held elsewhere go with their last holder.
  std::error_code ignored;
  std::filesystem::remove(root_, ignored);
}

void SnapshotCache::evict_expired() {
  std::vector<CacheEntry> aged;  // released once the locks are let go
  std::lock_guard entries_lock(entries_mutex_);
  const auto now = clock_->now();
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.created_at >= ttl_) {
      aged.push_back(std::move(it->second));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  std::lock_guard locks_lock(locks_mutex_);
  for (auto it = locks_.begin(); it != locks_.end();) {
    if (!entries_.contains(it->first) && it->second.use_count() == 1) {
      it = locks_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t SnapshotCache::entry_count() const {
  std::lock_guard lock(entries_mutex_);
  return entries_.size();
}

std::size_t SnapshotCache::lock_count() const {
  std::lock_guard lock(locks_mutex_);
  return locks_.size();
}

Expected<std::shared_ptr<const Snapshot>, std::string> SnapshotCache::copy_for_read(
    const std::filesystem::path& source) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0)
    return Unexpected("source does not exist: " + source.string());
  evict_expired();
  std::shared_ptr<std::mutex> path_lock;
  {
    std::lock_guard lock(locks_mutex_);
    auto& slot = locks_[source];
    if (!slot) slot = std::make_shared<std::mutex>();
    path_lock = slot;
  }
  std::lock_guard hold(*path_lock);
  return copy_locked(source);
}

Expected<std::shared_ptr<const Snapshot>, std::string> SnapshotCache::copy_locked(
    const std::filesystem::path& source) {
  KELVO_TRY(SnapshotFingerprint fingerprint, fingerprint_now(source));
  {
    std::lock_guard lock(entries_mutex_);
    if (auto it = entries_.find(source); it != entries_.end() &&
                                         it->second.fingerprint == fingerprint &&
                                         clock_->now() - it->second.created_at < ttl_)
      return it->second.snapshot;
  }

  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    // In this order: a commit that ends during the copy changed the counter
    // after it was read, one still under way at either end shows its journal.
    const auto counter_before = change_counter(source);
    const bool journal_before = journal_in_use(source);
    KELVO_TRY(auto snapshot, copy_files(source));
    const bool journal_after = journal_in_use(source);
    KELVO_TRY(SnapshotFingerprint after, fingerprint_now(source));
    if (after != fingerprint || journal_before || journal_after ||
        change_counter(source) != counter_before) {
      // Written to meanwhile: the copy may hold pages of two versions.
      fingerprint = after;
      continue;
    }
    std::shared_ptr<const Snapshot> replaced;  // released once entries_ is let go
    std::lock_guard lock(entries_mutex_);
    auto& slot = entries_[source];
    replaced = std::move(slot.snapshot);
    slot = CacheEntry{snapshot, fingerprint, clock_->now()};
    return snapshot;
  }
  return Unexpected("the database kept changing while it was copied: " + source.string());
}

Expected<std::shared_ptr<const Snapshot>, std::string> SnapshotCache::copy_files(
    const std::filesystem::path& source) const {
  KELVO_TRY(const std::filesystem::path dir, make_private_directory(root_));
  const auto name = source.filename();
  if (name.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return Unexpected(std::string("source has no file name"));
  }
  // Owns the directory from here on: a failed copy removes it with what it holds.
  auto snapshot = std::make_shared<const Snapshot>(dir / name, dir);
  KELVO_TRY(copy_file_(source, snapshot->path()));
  // The side copies keep the bytes of the copied name, so SQLite finds them
  // beside it whatever the name holds.
  for (const std::string_view suffix : {kWalSuffix, kShmSuffix}) {
    const auto side = sidecar_path(source, suffix);
    struct stat side_info {};
    if (::stat(side.c_str(), &side_info) != 0) continue;
    KELVO_TRY(copy_file_(side, sidecar_path(snapshot->path(), suffix)));
  }
  return std::shared_ptr<const Snapshot>(std::move(snapshot));
}

}  // namespace kelvo::browser_readers
