#pragma once
// FileIndexState: the one shared object of the file index. It owns the
// configuration in force, the status the front end sees, the live arena, the
// previous query's candidates, the learned selections and pins, the fuzzy
// matcher, the recent-ignore patterns and the moment of the last completed
// full scan, each behind a named lock (named_lock.h). Locks are held together
// only in the order index, learning, then matcher and query cache (search) or
// recent ignore (recent files); every other operation holds one at a time.
//
// It sends no events: a caller that changes the status announces it.
//
// Full scans carry a generation: a newer scan, or switching the index off,
// supersedes a running one, which then installs nothing. Watcher batches
// applied while a scan walks are resolved again once its arena is in place.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/file_index/config.h"
#include "kelvo/file_index/index.h"
#include "kelvo/file_index/learning.h"
#include "kelvo/file_index/matcher.h"
#include "kelvo/file_index/named_lock.h"
#include "kelvo/file_index/query.h"
#include "kelvo/file_index/recent_ignore.h"
#include "kelvo/file_index/types.h"

namespace kelvo::file_index {

inline constexpr std::size_t kScanEntryCap = 1'000'000;
// Paths of watcher batches kept for replay during one scan; beyond it the
// scan's result is stale and a rescan is asked for instead.
inline constexpr std::size_t kMaxReplayPaths = 50'000;

struct WalkOutcome {
  std::vector<ScannedEntry> entries;  // always empty once the scan is done
  bool cap_reached = false;
  bool installed = false;  // false when the scan was superseded
};

class FileIndexState {
 public:
  FileIndexState(FileIndexConfig config, std::shared_ptr<const Clock> clock);

  FileIndexConfig config() const;
  IndexStatus status() const;

  void set_enabled(bool enabled);
  void set_root_search_enabled(bool enabled);
  void set_index_hidden(bool include_hidden);
  // True when either list differs from the stored one (order counts).
  bool update_roots_and_excludes(std::vector<std::string> roots, std::vector<std::string> excludes);
  void set_recent_ignore_patterns(std::vector<std::string> patterns);

  // The whole path of the first root, as text; empty when not UTF-8.
  std::optional<std::string> primary_root() const;
  void mark_rescanning();
  void apply_watcher_batch(std::vector<IndexUpdate> updates);
  std::optional<Clock::Monotonic> last_scan_completed() const;
  void clear_last_scan_completed();
  // A rescan wanted because changes made during a scan could not be kept;
  // taken (and cleared) by the watcher's next flush.
  bool take_rescan_request();

  void set_pinned_in_memory(std::uint64_t file_id, bool pinned);
  void record_selection_in_memory(std::string_view query, std::uint64_t file_id, std::int64_t now);
  void clear_learning_in_memory();
  void seed_learning(const std::vector<LearnedSelection>& selections,
                     const std::vector<std::uint64_t>& pinned);

  std::vector<FileHit> recent(const SearchOptions& options, std::uint64_t now) const;
  FileSearchResponse search(std::string_view query, const SearchOptions& options,
                            std::uint64_t now);
  // Opens a new query generation; the check turns true once a later one opens.
  CancelCheck begin_query();
  std::uint64_t query_generation() const { return query_generation_.load(); }

  // Walks the roots (outside every lock), builds and installs the arena.
  // A scan that fails restores the state it started from and rethrows.
  WalkOutcome run_full_scan(std::vector<std::string> roots, std::vector<std::string> excludes,
                            std::size_t cap, std::uint64_t now);
  // One save at a time in the process: saves share the temporary file.
  Expected<void, AppError> save_snapshot(const std::filesystem::path& path) const;
  // Installs the snapshot when it loads and its root rows are `roots`; true then.
  bool load_snapshot_or_empty(const std::filesystem::path& path,
                              const std::vector<std::string>& roots);

  const Clock& clock() const { return *clock_; }

 private:
  struct Replay {
    std::size_t running_scans = 0;
    std::unordered_set<std::string> paths;
    bool overflowed = false;
  };
  void finish_scan_without_install(std::uint64_t generation);
  void replay_changes_after_swap();
  static std::uint64_t live_entry_count(const FileIndex& index);

  std::shared_ptr<const Clock> clock_;
  NamedRwLock<FileIndexConfig> config_;
  NamedMutex<IndexStatus> status_;
  NamedRwLock<FileIndex> index_;
  NamedMutex<std::optional<QueryCache>> query_cache_;
  NamedRwLock<LearningCache> learning_;
  NamedMutex<Matcher> matcher_;
  NamedRwLock<RecentIgnoreSet> recent_ignore_;
  NamedMutex<std::optional<Clock::Monotonic>> last_scan_completed_;
  std::atomic<std::uint64_t> query_generation_{0};

  // Scan bookkeeping, beside the named locks and never held with them.
  std::atomic<std::uint64_t> scan_generation_{0};
  std::mutex replay_mutex_;
  // The state before the current run of Rescanning, restored by a failed scan.
  std::atomic<IndexStateKind> resting_state_{IndexStateKind::Building};
  Replay replay_;
  std::atomic<bool> rescan_requested_{false};
};

}  // namespace kelvo::file_index
