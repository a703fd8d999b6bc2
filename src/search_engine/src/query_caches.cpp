/*
 * Holds recent search rows, candidate places and structures derived from the item list and
 * extension names, guarded by one mutex. The derived structures are rebuilt when the counter
 * passed in differs from the one they were built at, while rows are found by their whole key.
 * Results are held by shared pointer, so a caller can go on using one after the cache has replaced
 * it.
 */
#include "query_caches.h"

#include <algorithm>

namespace kelvo::search_engine {

// True also for equal texts. The byte after the prefix must not be a UTF-8 continuation byte: "é"
// is C3 A9, so it does not extend a lone C3.
bool extends(std::string_view longer, std::string_view shorter) {
  if (!longer.starts_with(shorter)) return false;
  return longer.size() == shorter.size() ||
         (static_cast<unsigned char>(longer[shorter.size()]) & 0xC0) != 0x80;
}

std::optional<Rows> QueryCaches::find(const SearchKey& key) const {
  // Only the pointer is copied under the lock; the rows themselves are copied after it is
  // released.
  std::shared_ptr<const Rows> found;
  {
    std::lock_guard lock(mutex_);
    const auto hit = std::find_if(recent_.begin(), recent_.end(),
                                  [&](const auto& entry) { return entry.first == key; });
    if (hit == recent_.end()) return std::nullopt;
    found = hit->second;
  }
  return *found;
}

void QueryCaches::put(SearchKey key, const Rows& rows) {
  auto held = std::make_shared<const Rows>(rows);
  std::lock_guard lock(mutex_);
  // The oldest insertion goes first; a hit in find does not renew an entry.
  if (recent_.size() == kRecent) recent_.pop_front();
  recent_.emplace_back(std::move(key), std::move(held));
}

std::shared_ptr<const PreparedIndex> QueryCaches::prepared(const ItemList& items,
                                                           std::uint64_t structure) {
  // The index is built with the lock held, so callers arriving together wait for one build instead
  // of each making their own.
  std::lock_guard lock(mutex_);
  // The views stay valid while the counter stands: every write that adds,
  // removes, renames or moves items moves it.
  if (!prepared_ || prepared_at_ != structure) {
    prepared_ = std::make_shared<const PreparedIndex>(items);
    prepared_at_ = structure;
  }
  return prepared_;
}

std::shared_ptr<const search::NormalNames> QueryCaches::normal_names(const ExtensionNames& names,
                                                                     std::uint64_t changes) {
  // When caching is off, a fresh object is built without touching the lock or the stored one.
  if (!enabled) return std::make_shared<const search::NormalNames>(names);
  std::lock_guard lock(mutex_);
  if (!normal_names_ || normal_names_at_ != changes) {
    normal_names_ = std::make_shared<const search::NormalNames>(names);
    normal_names_at_ = changes;
  }
  return normal_names_;
}

std::shared_ptr<const RankTexts> QueryCaches::rank_texts(
    const ItemList& items, std::shared_ptr<const PreparedIndex> prepared,
    const ExtensionNames& names, std::uint64_t structure, std::uint64_t names_changes) {
  std::lock_guard lock(mutex_);
  // A move of either counter forces a rebuild; on a hit the `prepared` passed in goes unused.
  if (!rank_texts_ || rank_texts_at_ != std::pair{structure, names_changes}) {
    rank_texts_ = std::make_shared<const RankTexts>(items, std::move(prepared), names);
    rank_texts_at_ = {structure, names_changes};
  }
  return rank_texts_;
}

std::shared_ptr<const Candidates> QueryCaches::candidates_for(std::string_view query,
                                                              std::uint64_t structure) const {
  std::lock_guard lock(mutex_);
  const KeptCandidates* best = nullptr;
  // The longest kept query that this one extends wins: for "safa", "saf" is taken over "sa".
  for (const KeptCandidates& kept : candidates_) {
    if (kept.structure == structure && extends(query, kept.query) &&
        (best == nullptr || kept.query.size() > best->query.size())) {
      best = &kept;
    }
  }
  // Null tells best_matches to look at every item.
  return best != nullptr ? best->places : nullptr;
}

void QueryCaches::put_candidates(std::string query, std::uint64_t structure,
                                 std::shared_ptr<const Candidates> candidates) {
  std::lock_guard lock(mutex_);
  // Places index the list as it stood at `structure`, so entries from another state are dropped.
  // Removing the same query keeps one entry per query.
  std::erase_if(candidates_, [&](const KeptCandidates& kept) {
    return kept.structure != structure || kept.query == query;
  });
  if (candidates_.size() == kRecentCandidates) candidates_.pop_front();
  candidates_.push_back({std::move(query), structure, std::move(candidates)});
}

}  // namespace kelvo::search_engine
