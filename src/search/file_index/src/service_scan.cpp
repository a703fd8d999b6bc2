// Full scans, snapshot load and save of the file index service.

#include <chrono>
#include <mutex>

#include "kelvo/base/utf8.h"
#include "kelvo/file_index/service.h"
#include "kelvo/file_index/watcher.h"
#include "snapshot.h"
#include "walker.h"

namespace kelvo::file_index {
namespace {

bool is_within(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.starts_with('/');
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// A root inside another (or named twice) is walked once, as part of the outer one.
bool walked_by_another(const std::vector<std::string>& roots, std::size_t at) {
  for (std::size_t other = 0; other < roots.size(); ++other) {
    if (other == at) continue;
    if (is_within(roots[at], roots[other])) return true;
    if (other < at && roots[other] == roots[at]) return true;
  }
  return false;
}

// Saves write the same temporary file beside the snapshot: one at a time.
std::mutex& snapshot_save_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

WalkOutcome FileIndexState::run_full_scan(std::vector<std::string> roots,
                                          std::vector<std::string> excludes, std::size_t cap,
                                          std::uint64_t now) {
  const std::uint64_t generation = scan_generation_.fetch_add(1) + 1;
  mark_rescanning();
  {
    std::lock_guard lock(replay_mutex_);
    ++replay_.running_scans;
  }
  WalkOutcome outcome;
  try {
    const Clock::Monotonic started = clock_->now();
    std::size_t remaining = cap;
    bool capped = false;
    std::vector<ScannedEntry> entries;
    for (std::size_t at = 0; at < roots.size(); ++at) {
      const std::string& root = roots[at];
      if (walked_by_another(roots, at)) continue;
      if (remaining == 0) {
        capped = true;
        break;
      }
      if (scan_generation_.load() != generation) break;  // superseded: stop walking
      WalkResult walked = walk_root(root, excludes, remaining);
      remaining -= std::min(remaining, walked.entries.size());
      capped = capped || walked.cap_reached;
      if (entries.empty()) {
        entries = std::move(walked.entries);  // the usual one root: no second copy of a million
      } else {
        entries.insert(entries.end(), std::make_move_iterator(walked.entries.begin()),
                       std::make_move_iterator(walked.entries.end()));
      }
    }
    FileIndex built = FileIndex::build(roots, std::move(entries), now);
    const auto elapsed = clock_->now() - started;
    const std::uint64_t count = live_entry_count(built);
    outcome.cap_reached = capped;

    // A switched-off index stays empty, whoever started the scan.
    bool current = config_.read()->enabled;
    if (current) {
      auto index = index_.write();
      // Checked under the index lock, so a switch-off or a newer scan that
      // already installed cannot be overwritten by this one.
      current = scan_generation_.load() == generation;
      if (current) *index = std::move(built);
    }
    if (!current) {
      finish_scan_without_install(generation);
      return outcome;
    }
    *query_cache_.lock() = std::nullopt;
    {
      auto status = status_.lock();
      status->entry_count = count;
      status->last_scan_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
      status->cap_reached = capped;
      status->state = capped ? IndexStateKind::CapReached : IndexStateKind::Ready;
      resting_state_ = status->state;
    }
    *last_scan_completed_.lock() = clock_->now();
    outcome.installed = true;
    replay_changes_after_swap();
    return outcome;
  } catch (...) {
    finish_scan_without_install(generation);
    throw;
  }
}

void FileIndexState::finish_scan_without_install(std::uint64_t generation) {
  {
    std::lock_guard lock(replay_mutex_);
    if (--replay_.running_scans == 0) {
      replay_.paths.clear();
      replay_.overflowed = false;
    }
  }
  // The newest scan that gives up hands the state back, so the watcher's
  // rescan guard (which waits for Ready or CapReached) keeps working.
  if (scan_generation_.load() != generation) return;
  auto status = status_.lock();
  if (status->state == IndexStateKind::Rescanning) status->state = resting_state_.load();
}

void FileIndexState::replay_changes_after_swap() {
  std::vector<std::string> paths;
  bool overflowed = false;
  {
    std::lock_guard lock(replay_mutex_);
    paths.assign(replay_.paths.begin(), replay_.paths.end());
    overflowed = replay_.overflowed;
    replay_.paths.clear();
    replay_.overflowed = false;
    --replay_.running_scans;
  }
  if (overflowed) rescan_requested_ = true;
  if (paths.empty()) return;
  std::vector<IndexUpdate> updates;
  updates.reserve(paths.size());
  for (const std::string& path : paths) updates.push_back(resolve(path));
  index_.write()->apply_batch(updates);
  const std::uint64_t count = live_entry_count(*index_.read());
  status_.lock()->entry_count = count;
}

Expected<void, AppError> FileIndexState::save_snapshot(const std::filesystem::path& path) const {
  std::lock_guard save(snapshot_save_mutex());
  auto index = index_.read();
  return snapshot::save(*index, path);
}

bool FileIndexState::load_snapshot_or_empty(const std::filesystem::path& path,
                                            const std::vector<std::string>& roots) {
  std::optional<FileIndex> loaded = snapshot::load(path);
  if (!loaded) return false;
  // A snapshot of other roots would answer with files the user no longer indexes.
  if (loaded->roots_len() != roots.size()) return false;
  for (std::size_t row = 0; row < roots.size(); ++row) {
    if (loaded->display_name_bytes(static_cast<std::uint32_t>(row)) != utf8::lossy(roots[row]))
      return false;
  }
  const std::uint64_t count = live_entry_count(*loaded);
  *index_.write() = std::move(*loaded);
  auto status = status_.lock();
  status->state = IndexStateKind::Ready;
  status->snapshot_loaded = true;
  status->entry_count = count;
  resting_state_ = IndexStateKind::Ready;
  return true;
}

}  // namespace kelvo::file_index
