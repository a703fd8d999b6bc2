/*
 * Keeps a file index in memory and answers searches and recent-file lists from it while watcher
 * batches and full scans change it. Pieces of state sit behind their own locks, and replacements
 * are built before the lock is taken, so the swap is a short move. Two counters make older work
 * obsolete: scan_generation_ for scans, query_generation_ for queries. Watcher batches change the
 * live index and are also noted for replay while a scan runs, because that scan later replaces the
 * index.
 */
#include "kelvo/file_index/service.h"

#include <bit>

#include "kelvo/base/utf8.h"

namespace kelvo::file_index {

FileIndexState::FileIndexState(FileIndexConfig config, std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)),
      config_("config lock"),
      status_("status lock"),
      index_("index lock", FileIndex::build({}, {}, 0)),
      query_cache_("query cache lock"),
      learning_("learning lock"),
      matcher_("matcher lock"),
      recent_ignore_("recent ignore lock", build_recent_ignore(config.recent_ignore_patterns)),
      last_scan_completed_("last scan completed lock") {
  IndexStatus status;
  status.state = config.enabled ? IndexStateKind::Building : IndexStateKind::Disabled;
  *status_.lock() = status;
  // The state that a scan which installs nothing hands back; it starts equal to the visible one.
  resting_state_ = status.state;
  *config_.write() = std::move(config);
}

FileIndexConfig FileIndexState::config() const { return *config_.read(); }

IndexStatus FileIndexState::status() const { return *status_.lock(); }

void FileIndexState::set_enabled(bool enabled) {
  config_.write()->enabled = enabled;
  if (enabled) {
    auto status = status_.lock();
    // Switching on starts no scan here, and an index that is already Ready or Rescanning keeps its
    // state.
    if (status->state == IndexStateKind::Disabled) status->state = IndexStateKind::Building;
    return;
  }
  // Any running scan is superseded: it must not fill a switched-off index.
  scan_generation_.fetch_add(1);
  {
    auto status = status_.lock();
    status->state = IndexStateKind::Disabled;
    status->entry_count = 0;
    resting_state_ = IndexStateKind::Disabled;
  }
  FileIndex empty = FileIndex::build({}, {}, 0);
  *index_.write() = std::move(empty);
  *query_cache_.lock() = std::nullopt;
}

void FileIndexState::set_root_search_enabled(bool enabled) {
  config_.write()->root_search_enabled = enabled;
}

void FileIndexState::set_index_hidden(bool include_hidden) {
  config_.write()->index_hidden = include_hidden;
}

bool FileIndexState::update_roots_and_excludes(std::vector<std::string> roots,
                                               std::vector<std::string> excludes) {
  auto config = config_.write();
  // Compared before the moves below empty the arguments. Order counts: the same roots in another
  // order are a change.
  const bool changed = config->include_roots != roots || config->exclude_patterns != excludes;
  config->include_roots = std::move(roots);
  config->exclude_patterns = std::move(excludes);
  return changed;
}

void FileIndexState::set_recent_ignore_patterns(std::vector<std::string> patterns) {
  RecentIgnoreSet compiled = build_recent_ignore(patterns);
  *recent_ignore_.write() = std::move(compiled);
  config_.write()->recent_ignore_patterns = std::move(patterns);
}

std::optional<std::string> FileIndexState::primary_root() const {
  auto index = index_.read();
  // Roots hold the first rows, so row 0 is the first root; an emptied index has none.
  if (index->roots_len() == 0) return std::nullopt;
  return std::string(index->display_name(0));
}

void FileIndexState::mark_rescanning() {
  auto status = status_.lock();
  // A second scan starting during a first finds Rescanning and must not save it. From Ready, both
  // scans leave Ready here, so giving up can't leave the state stuck at Rescanning.
  if (status->state != IndexStateKind::Rescanning) resting_state_ = status->state;
  status->state = IndexStateKind::Rescanning;
}

// Counts set tombstone bits and root rows as gone: 10 rows with 2 bits set and 1 root give 7. The
// subtraction stops at 0 instead of wrapping round.
std::uint64_t FileIndexState::live_entry_count(const FileIndex& index) {
  std::uint64_t removed = 0;
  for (std::uint64_t word : index.tombstones()) removed += std::popcount(word);
  const std::uint64_t rows = index.row_count();
  const std::uint64_t gone = removed + index.roots_len();
  return rows > gone ? rows - gone : 0;
}

// Paths are noted before the index changes. A scan that swaps in its index after this batch was
// applied then finds them in the replay set; in the reverse order it could swap and drain the set
// in between, and the change would be lost.
void FileIndexState::apply_watcher_batch(std::vector<IndexUpdate> updates) {
  {
    std::lock_guard lock(replay_mutex_);
    if (replay_.running_scans > 0 && !replay_.overflowed) {
      for (const IndexUpdate& update : updates) {
        const std::string& path = std::holds_alternative<Upsert>(update)
                                      ? std::get<Upsert>(update).entry.path
                                      : std::get<Remove>(update).path;
        replay_.paths.insert(path);
      }
      if (replay_.paths.size() > kMaxReplayPaths) {
        // Past the limit the paths are dropped and no more are noted; a scan that installs turns
        // the flag into a rescan request.
        replay_.overflowed = true;
        replay_.paths.clear();
      }
    }
  }
  // The write guard ends with this statement, which frees the lock for the read below.
  index_.write()->apply_batch(updates);
  const std::uint64_t count = live_entry_count(*index_.read());
  status_.lock()->entry_count = count;
}

std::optional<Clock::Monotonic> FileIndexState::last_scan_completed() const {
  return *last_scan_completed_.lock();
}

void FileIndexState::clear_last_scan_completed() { *last_scan_completed_.lock() = std::nullopt; }

// Reads and clears in one step, so a request is handed to one caller only.
bool FileIndexState::take_rescan_request() { return rescan_requested_.exchange(false); }

void FileIndexState::set_pinned_in_memory(std::uint64_t file_id, bool pinned) {
  learning_.write()->set_pinned(file_id, pinned);
}

void FileIndexState::record_selection_in_memory(std::string_view query, std::uint64_t file_id,
                                                std::int64_t now) {
  // Searches look the boost up under the trimmed query, so the selection is
  // kept under the same prefix.
  learning_.write()->record_selection(utf8::trim_white_space(query), file_id, now);
}

void FileIndexState::clear_learning_in_memory() { learning_.write()->clear_selections(); }

void FileIndexState::seed_learning(const std::vector<LearnedSelection>& selections,
                                   const std::vector<std::uint64_t>& pinned) {
  LearningCache loaded = LearningCache::load(selections, pinned);
  *learning_.write() = std::move(loaded);
}

std::vector<FileHit> FileIndexState::recent(const SearchOptions& options, std::uint64_t now) const {
  SearchOptions effective = options;
  {
    auto config = config_.read();
    if (!config->enabled) return {};
    // Either side can turn hidden files on; neither can turn them off for the other.
    effective.include_hidden = effective.include_hidden || config->index_hidden;
  }
  auto index = index_.read();
  auto learning = learning_.read();
  auto ignore = recent_ignore_.read();
  return file_index::recent(*index, *learning, *ignore, effective, now);
}

// Each call outdates the checks given out earlier: with the counter at 4 a query gets 5, and the
// next call makes it 6, so the first check returns true. The check captures this and must not
// outlive the object.
CancelCheck FileIndexState::begin_query() {
  const std::uint64_t generation = query_generation_.fetch_add(1) + 1;
  return [this, generation] { return query_generation_.load() != generation; };
}

FileSearchResponse FileIndexState::search(std::string_view query, const SearchOptions& options,
                                          std::uint64_t now) {
  SearchOptions effective = options;
  {
    auto config = config_.read();
    if (!config->enabled) {
      FileSearchResponse empty;
      empty.scanned_all = true;
      return empty;
    }
    effective.include_hidden = effective.include_hidden || config->index_hidden;
  }
  // Comes before the locks, so a query holding matcher_ sees itself outdated while this one still
  // waits.
  const CancelCheck cancelled = begin_query();
  auto index = index_.read();
  auto learning = learning_.read();
  auto matcher = matcher_.lock();
  auto cache = query_cache_.lock();
  return file_index::execute(*index, *learning, *matcher, *cache, query, effective, now, cancelled);
}

}  // namespace kelvo::file_index
