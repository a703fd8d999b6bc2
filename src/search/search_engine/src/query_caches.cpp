/*
 * Answers the repeated questions of a search from short lists of recent results, and computes and
 * keeps what is missing. Entries carry the change counters they were made at and are served only
 * when those match, so a moved counter turns them into misses. One mutex guards all the lists.
 * Answers for scopes and named extensions are worked out with the mutex released, while the
 * prepared index, normal names and rank texts are built under it. Shared pointers keep an answer
 * alive for its holders after its entry is dropped.
 */
#include "query_caches.h"

#include <algorithm>

#include "scope.h"

namespace kelvo::search_engine {

// Equal texts extend each other. Otherwise the byte after `shorter` must begin a character: "caf"
// to "café" passes, as 0xC3 & 0xC0 is 0xC0, but a text cut after that 0xC3 fails, as 0xA9 & 0xC0
// is 0x80.
bool extends(std::string_view longer, std::string_view shorter) {
  if (!longer.starts_with(shorter)) return false;
  // The size test comes first, so the byte read after it is in range.
  return longer.size() == shorter.size() ||
         (static_cast<unsigned char>(longer[shorter.size()]) & 0xC0) != 0x80;
}

namespace {

// Call with the mutex held. The whole key has to be equal, `now` and the three counters included;
// null means a miss.
template <class Value>
std::shared_ptr<const Value> find_recent(
    const std::deque<std::pair<SearchKey, std::shared_ptr<const Value>>>& recent,
    const SearchKey& key) {
  const auto hit = std::find_if(recent.begin(), recent.end(),
                                [&](const auto& entry) { return entry.first == key; });
  return hit != recent.end() ? hit->second : nullptr;
}

// Call with the mutex held and a limit above zero, since at zero an empty deque would be popped.
// The entry added first goes first; a hit does not renew an entry.
template <class Value>
void put_recent(std::deque<std::pair<SearchKey, std::shared_ptr<const Value>>>& recent,
                std::size_t limit, SearchKey key, std::shared_ptr<const Value> value) {
  if (recent.size() == limit) recent.pop_front();
  recent.emplace_back(std::move(key), std::move(value));
}

}  // namespace

std::shared_ptr<const Rows> QueryCaches::find(const SearchKey& key) const {
  std::lock_guard lock(mutex_);
  return find_recent(recent_, key);
}

void QueryCaches::put(SearchKey key, std::shared_ptr<const Rows> rows) {
  std::lock_guard lock(mutex_);
  put_recent(recent_, kRecent, std::move(key), std::move(rows));
}

// Rows and their rank keys sit in separate lists, so a hit in one does not promise a hit in the
// other.
std::shared_ptr<const LocalRankKeys> QueryCaches::find_rank_keys(const SearchKey& key) const {
  std::lock_guard lock(mutex_);
  return find_recent(recent_keys_, key);
}

void QueryCaches::put_rank_keys(SearchKey key, std::shared_ptr<const LocalRankKeys> keys) {
  std::lock_guard lock(mutex_);
  put_recent(recent_keys_, kRecent, std::move(key), std::move(keys));
}

ResolvedScope QueryCaches::scope(std::string_view scope_text, const ItemList& items,
                                 const search::NormalNames& names, std::uint64_t structure,
                                 std::uint64_t names_changes) {
  // With the caches off, resolution runs without an index or a probe and keeps nothing.
  if (!enabled) return resolve_scope(scope_text, items, names);
  {
    // The block ends the lock before prepared() and the probe take the same mutex, which is not
    // recursive.
    std::lock_guard lock(mutex_);
    for (const KeptScope& kept : scopes_) {
      if (kept.scope_text == scope_text && kept.structure == structure &&
          kept.names == names_changes) {
        return kept.resolved;
      }
    }
  }
  // The structure counter covers every field the resolution reads (ids,
  // extensions, type labels): only launch counts leave it standing.
  const std::shared_ptr<const PreparedIndex> index = prepared(items, structure);
  // Tells resolution whether a candidate text has any item in scope. `wider` shares ownership of
  // the kept places, so they outlast the entry if another thread drops it meanwhile.
  auto probe = [&](std::string_view candidate) {
    ScopeTester tester(candidate, names, index.get());
    const auto wider = kept_places_narrowed_by(candidate, structure, names_changes);
    return wider ? tester.any_in_scope(items, *wider) : tester.any_in_scope(items);
  };
  ResolvedScope resolved = resolve_scope(scope_text, items, names, index.get(), probe);
  std::lock_guard lock(mutex_);
  if (scopes_.size() == kRecent) scopes_.pop_front();
  scopes_.push_back({std::string(scope_text), structure, names_changes, resolved});
  return resolved;
}

std::shared_ptr<const Candidates> QueryCaches::places_in_scope(
    std::string_view scope, const ItemList& items, const search::NormalNames& names,
    const PreparedIndex& prepared, std::uint64_t structure, std::uint64_t names_changes) {
  // The caller's index is still used here; just the keeping is skipped.
  if (!enabled) {
    return std::make_shared<const Candidates>(
        ScopeTester(scope, names, &prepared).places_in_scope(items));
  }
  {
    std::lock_guard lock(mutex_);
    for (const KeptPlacesInScope& kept : places_in_scope_) {
      if (kept.scope == scope && kept.structure == structure && kept.names == names_changes) {
        return kept.places;
      }
    }
  }
  ScopeTester tester(scope, names, &prepared);
  // Places kept for a scope that this one narrows already include all it can hold, so the tester
  // starts from them rather than from the whole list.
  const auto wider = kept_places_narrowed_by(scope, structure, names_changes);
  auto places = std::make_shared<const Candidates>(wider ? tester.places_in_scope(items, *wider)
                                                         : tester.places_in_scope(items));
  std::lock_guard lock(mutex_);
  if (places_in_scope_.size() == kRecent) places_in_scope_.pop_front();
  places_in_scope_.push_back({std::string(scope), structure, names_changes, places});
  return places;
}

// Takes the mutex itself, so callers must not hold it. If scopes with 40 and 12 places both
// qualify, the 12 are returned; on a tie the one kept earlier wins.
std::shared_ptr<const Candidates> QueryCaches::kept_places_narrowed_by(
    std::string_view scope, std::uint64_t structure, std::uint64_t names_changes) const {
  std::lock_guard lock(mutex_);
  const KeptPlacesInScope* fewest = nullptr;
  for (const KeptPlacesInScope& kept : places_in_scope_) {
    if (kept.structure == structure && kept.names == names_changes &&
        ScopeTester::narrows(scope, kept.scope) &&
        (fewest == nullptr || kept.places->size() < fewest->places->size())) {
      fewest = &kept;
    }
  }
  // The shared pointer is copied before the lock ends, as `fewest` points into the deque and may
  // dangle afterwards.
  return fewest != nullptr ? fewest->places : nullptr;
}

// Keyed by the names counter alone: no item is read, so a change to the item list leaves these
// answers valid.
std::shared_ptr<const NamedExtensions> QueryCaches::named_extensions(
    std::string_view trimmed_query, const search::NormalNames& names, std::uint64_t names_changes) {
  if (enabled) {
    std::lock_guard lock(mutex_);
    for (const KeptNamed& kept : named_) {
      if (kept.query == trimmed_query && kept.names == names_changes) return kept.answer;
    }
  }
  auto answer = std::make_shared<const NamedExtensions>(
      NamedExtensions{search::named_extension_ids(trimmed_query, names),
                      search::split_extension_query(trimmed_query, names)});
  if (!enabled) return answer;
  std::lock_guard lock(mutex_);
  if (named_.size() == kRecent) named_.pop_front();
  named_.push_back({std::string(trimmed_query), names_changes, answer});
  return answer;
}

std::shared_ptr<const PreparedIndex> QueryCaches::prepared(const ItemList& items,
                                                           std::uint64_t structure) {
  // Building under the lock makes callers that arrive together wait for one index instead of each
  // building their own. `enabled` is not consulted.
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
  // Both counters matter, since the texts mix item fields with extension display names: going from
  // (5, 2) to (5, 3) rebuilds them though the items stand.
  if (!rank_texts_ || rank_texts_at_ != std::pair{structure, names_changes}) {
    rank_texts_ = std::make_shared<const RankTexts>(items, std::move(prepared), names);
    rank_texts_at_ = {structure, names_changes};
  }
  return rank_texts_;
}

// The longest kept query leaves the fewest items to try: with "s" and "sa" kept, "saf" starts from
// the matches of "sa".
std::shared_ptr<const QueryMatches> QueryCaches::candidates_for(std::string_view query,
                                                                std::uint64_t structure) const {
  std::lock_guard lock(mutex_);
  const KeptCandidates* best = nullptr;
  for (const KeptCandidates& kept : candidates_) {
    if (kept.structure == structure && extends(query, kept.query) &&
        (best == nullptr || kept.query.size() > best->query.size())) {
      best = &kept;
    }
  }
  return best != nullptr ? best->matches : nullptr;
}

void QueryCaches::put_candidates(std::string query, std::uint64_t structure,
                                 std::shared_ptr<const QueryMatches> matches) {
  std::lock_guard lock(mutex_);
  // Clearing outdated entries and an earlier answer to the same query first leaves one entry per
  // query, and drops a live one below only if the list is still full. The test reads `query`, so
  // the move has to come after it.
  std::erase_if(candidates_, [&](const KeptCandidates& kept) {
    return kept.structure != structure || kept.query == query;
  });
  if (candidates_.size() == kRecentCandidates) candidates_.pop_front();
  candidates_.push_back({std::move(query), structure, std::move(matches)});
}

}  // namespace kelvo::search_engine
