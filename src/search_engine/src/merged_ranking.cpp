// The merged ranking: local rows and the front end's rows in one list of 20.

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "kelvo/search/text.h"
#include "kelvo/search/tier.h"
#include "query_caches.h"
#include "scope.h"
#include "search_rows.h"

namespace kelvo::search_engine {

namespace {

using search::ExternalSearchResult;
using search::RankKey;

// Used only in the ranked merge, to bring local match scores down to the range that kScoreCap
// closes at 1.
constexpr float kScoreDivisor = 100000.0f;
constexpr float kScoreCap = 1.0f;
// Given to rows that were added just to reach min_results.
constexpr float kFillerScore = -1.0f;
constexpr std::uint8_t kTopTier = 0;

bool is_top(const ExternalSearchResult& external) {
  return external.priority == search::ResultPriority::Top;
}

// Takes the external row apart by moving its texts out, so anything that reads them has to run
// before this call. The priority is not touched.
Row convert(ExternalSearchResult&& external, std::uint8_t tier) {
  Row row;
  row.object_id = std::move(external.object_id);
  row.name = std::move(external.name);
  row.result_type = std::move(external.result_type);
  row.score = external.score;
  // The icon has to be built before the next line moves the extension id away.
  if (external.icon) row.icon = external_icon(*external.icon, external.extension_id);
  row.extension_id = std::move(external.extension_id);
  row.description = std::move(external.description);
  row.style = std::move(external.style);
  row.tier = tier;
  return row;
}

// Keeps the first row with each id, so the order of the rows at the time of the call decides which
// one survives.
void drop_duplicates(Rows& rows) {
  std::unordered_set<std::string> seen;
  std::erase_if(rows, [&](const Row& row) { return !seen.insert(row.object_id).second; });
}

void drop_disabled(Rows& rows, const DisabledRows& disabled) {
  std::erase_if(rows, [&](const Row& row) { return is_disabled(row, disabled); });
}

void cut(Rows& rows) {
  if (rows.size() > kRowLimit) rows.resize(kRowLimit);
}

// Lowers only the text, so the scope must already be in lower case: "Notes" contains "note" but
// not "Note".
bool contains_lowered(std::string_view text, std::string_view scope) {
  return search::to_lower(text).find(scope) != std::string::npos;
}

// An empty scope lets every row through. Otherwise exact ids decide alone if there are any;
// failing that, a match in the extension id, the extension's names, the title or the description
// is enough.
bool passes_scope(const Row& row, const std::string& scope, const search::NameQuery& scope_query,
                  const std::optional<search::ExtensionIds>& exact,
                  const search::NormalNames& names) {
  if (scope.empty()) return true;
  // A row without an extension id cannot pass an exact scope, even if its title contains the scope
  // text.
  if (exact) return row.extension_id && exact->contains(*row.extension_id);
  if (row.extension_id) {
    if (contains_lowered(*row.extension_id, scope)) return true;
    if (names.matches(*row.extension_id, scope_query)) return true;
  }
  return contains_lowered(row.name, scope) ||
         (row.description && contains_lowered(*row.description, scope));
}

// Tier ascending, frecency descending (incomparable as equal), score
// descending, lower-cased title ascending.
bool ranks_before(const RankKey& a, const RankKey& b) {
  // The tier outweighs everything else: tier 1 with frecency 0 comes before tier 2 with frecency
  // 9.
  if (a.tier != b.tier) return a.tier < b.tier;
  if (a.frecency > b.frecency) return true;
  if (a.frecency < b.frecency) return false;
  if (a.score != b.score) return a.score > b.score;
  return a.title_lower < b.title_lower;
}

}  // namespace

// Application ids are compared only for rows of type "application", so a command with the same id
// is not affected. The extension list applies to a row of any type that carries an extension id.
bool is_disabled(const Row& row, const DisabledRows& disabled) {
  if (row.result_type == "application" && disabled.applications.contains(row.object_id)) {
    return true;
  }
  return row.extension_id && std::find(disabled.extensions.begin(), disabled.extensions.end(),
                                       *row.extension_id) != disabled.extensions.end();
}

// Takes one of three paths: fixed order for an empty query, scope filtering after "@", and a
// ranked merge for the rest. search has released its locks by the time the rows come back, so
// items and names may change before they are read again here.
RowsResult SearchState::merged_search_filtered(std::string_view query,
                                               std::vector<ExternalSearchResult> external,
                                               std::uint32_t min_results,
                                               const DisabledRows& disabled,
                                               search::WallSeconds now) const {
  auto local = search(query, now);
  if (!local) return local;
  const std::string_view trimmed = search::trim(query);
  Rows rows;

  // No sorting happens on this path: pinned external rows come first, then the local rows in their
  // own order, then the other external rows.
  if (trimmed.empty()) {
    rows.reserve(local->size() + external.size());
    for (ExternalSearchResult& row : external) {
      if (is_top(row)) rows.push_back(convert(std::move(row), kTopTier));
    }
    for (Row& row : *local) {
      // These scores are frecencies and not match scores, so they are capped but not divided.
      row.score = std::min(row.score, kScoreCap);
      rows.push_back(std::move(row));
    }
    for (ExternalSearchResult& row : external) {
      // Rows converted in the first loop have had their texts moved out, but their priority is
      // intact, so this test still skips them.
      if (!is_top(row)) rows.push_back(convert(std::move(row), kFrecencyTier));
    }
    // Disabled rows go first here, so a disabled row does not take an enabled one with the same id
    // along. The ranked path uses the opposite order.
    drop_disabled(rows, disabled);
    drop_duplicates(rows);
    cut(rows);
    return rows;
  }

  if (trimmed.front() == '@') {
    const std::string_view scope_text = search::trim_start(trimmed.substr(1));
    auto merged = items_.read([&](const ItemList& items) {
      return extension_names_.read([&](const ExtensionNames& names) {
        const auto normal = caches_->normal_names(names, extension_names_changes());
        const std::string scope = resolve_scope(scope_text, items, *normal).scope;
        const search::NameQuery scope_query(scope);
        const auto exact = search::exact_scope_ids(scope, *normal);
        // Local rows were already filtered by the scoped search, so they go in untested and ahead
        // of the external ones; only the external rows are checked below.
        Rows kept = std::move(*local);
        for (ExternalSearchResult& row : external) {
          Row converted = convert(std::move(row), kScopedTier);
          if (passes_scope(converted, scope, scope_query, exact, *normal)) {
            kept.push_back(std::move(converted));
          }
        }
        drop_disabled(kept, disabled);
        drop_duplicates(kept);
        cut(kept);
        return kept;
      });
    });
    // The outer result belongs to the items lock and the inner one to the names lock; both must
    // hold before the rows are taken out.
    if (!merged || !*merged) return Unexpected(SearchError::lock_error());
    return std::move(**merged);
  }

  // Ranked merge.
  auto split_read = extension_names_.read([&](const ExtensionNames& names) {
    return search::split_extension_query(trimmed,
                                         *caches_->normal_names(names, extension_names_changes()));
  });
  if (!split_read) return Unexpected(SearchError::lock_error());
  const std::optional<search::ExtensionQuerySplit> split = std::move(*split_read);

  std::vector<std::pair<Row, RankKey>> ranked;
  ranked.reserve(local->size() + external.size());
  search::Classifier whole(query);
  std::optional<search::Classifier> remainder;
  // A split that names no extension is treated as no split.
  const bool split_applies = split && !split->extension_ids.empty();
  if (split_applies) remainder.emplace(split->remainder);
  // Under the locks: the prepared texts point into the items.
  auto classified = items_.read([&](const ItemList& items) {
    // The names lock's result is reduced to a bool so that the outer read can pass it on; the
    // ranked rows leave through the captured vector.
    return static_cast<bool>(extension_names_.read([&](const ExtensionNames& names) {
      // The later of two items with one id wins.
      std::shared_ptr<const RankTexts> prepared_texts;
      std::optional<IdIndex> built;
      const IdIndex* by_id = nullptr;
      if (caches_->enabled) {
        const std::uint64_t structure = items_structure_changes();
        auto prepared = caches_->prepared(items, structure);
        by_id = &prepared->ids();
        prepared_texts =
            caches_->rank_texts(items, prepared, names, structure, extension_names_changes());
      } else {
        // With caches off the id index is built for this call alone, and by_id points into it, so
        // it has to live until the loop ends.
        built.emplace();
        for (std::size_t i = 0; i < items.size(); ++i) (*built)[items[i].id()] = i;
        by_id = &*built;
      }
      for (Row& row : *local) {
        // Only rows of an extension named in the query may be ranked by the remainder; the others
        // are judged by the whole query.
        const bool narrows =
            split_applies && row.extension_id && split->extension_ids.contains(*row.extension_id);
        const auto found = by_id->find(row.object_id);
        // The id may be gone from the index since the search ran. Such a row is kept, with
        // frecency 0.
        const SearchableItem* item = found != by_id->end() ? &items[found->second] : nullptr;
        const float frecency = item != nullptr ? search::frecency(*item, now) : 0.0f;
        RankKey key;
        // A row of an earlier item with the same id has its own title.
        if (prepared_texts && item != nullptr &&
            prepared_texts->texts(found->second).title == row.name) {
          const search::PreparedTexts& texts = prepared_texts->texts(found->second);
          const auto [tier, score] = whole.tier_and_score(texts);
          key = {search::ordinal(tier), score, frecency, std::string(texts.title_lower)};
          if (narrows) {
            const auto [narrowed, narrowed_score] = remainder->tier_and_score(texts);
            // The remainder can only improve a row: with tier 4 for the whole query and tier 1 for
            // the remainder, the row gets tier 1 and the remainder's score. On equal tiers the
            // whole query's score stays.
            if (search::ordinal(narrowed) < key.tier) {
              key.tier = search::ordinal(narrowed);
              key.score = narrowed_score;
            }
          }
        } else {
          // Without an item there is no subtitle or keyword to use, so the row is classified by
          // its title alone.
          const RankInputs inputs = item != nullptr ? rank_inputs(*item, names) : RankInputs{};
          const search::ClassifyItem classify_item{row.name, inputs.subtitle, inputs.keywords};
          key = whole.classify(classify_item, frecency, false);
          if (narrows) {
            RankKey narrowed = remainder->classify(classify_item, frecency, false);
            if (narrowed.tier < key.tier) key = std::move(narrowed);
          }
        }
        // A score of 50000 becomes 0.5, and 150000 becomes 1.5 and is capped at 1. This changes
        // only the row's own score; the sort uses the score in the key.
        row.score = std::min(row.score / kScoreDivisor, kScoreCap);
        row.tier = key.tier;
        ranked.emplace_back(std::move(row), std::move(key));
      }
    }));
  });
  if (!classified || !*classified) return Unexpected(SearchError::lock_error());

  // External rows have frecency 0, so within a tier they come after local rows with a positive
  // frecency.
  for (ExternalSearchResult& row : external) {
    const bool pinned = is_top(row);
    std::optional<std::string_view> subtitle;
    if (row.description) subtitle = *row.description;
    // The key must be computed before convert moves the name and description out, as the subtitle
    // is only a view of the description.
    RankKey key = whole.classify({row.name, subtitle, {}}, 0.0f, pinned);
    Row converted = convert(std::move(row), key.tier);
    ranked.emplace_back(std::move(converted), std::move(key));
  }
  // The stable sort keeps insertion order for equal keys, which puts local rows before external
  // ones.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return ranks_before(a.second, b.second); });

  // The best-ranked occurrence wins, and only then are disabled rows dropped:
  // a disabled best duplicate takes its other occurrences with it.
  rows.reserve(ranked.size());
  for (auto& entry : ranked) rows.push_back(std::move(entry.first));
  drop_duplicates(rows);
  drop_disabled(rows, disabled);

  // Tops up a short list with rows from the empty query, skipping ids and titles already shown as
  // well as disabled rows.
  if (rows.size() < min_results) {
    // This search takes the read locks again, so it runs where this method holds none of them.
    auto candidates = search("", now);
    if (!candidates) return candidates;
    // The check above keeps this from going below zero: a minimum of 5 with 3 rows present asks
    // for 2 more.
    const std::size_t needed = min_results - rows.size();
    // Views of the rows' texts: no row moves while they are held.
    rows.reserve(rows.size() + std::min(needed, candidates->size()));
    std::unordered_set<std::string_view> taken_ids;
    std::unordered_set<std::string_view> taken_names;
    for (const Row& row : rows) {
      taken_ids.insert(row.object_id);
      taken_names.insert(row.name);
    }
    std::size_t added = 0;
    for (Row& candidate : *candidates) {
      if (added == needed) break;
      if (taken_ids.contains(candidate.object_id) || taken_names.contains(candidate.name) ||
          is_disabled(candidate, disabled)) {
        continue;
      }
      candidate.score = kFillerScore;
      rows.push_back(std::move(candidate));
      ++added;
    }
  }
  // The limit comes last, so it holds even when min_results is larger than kRowLimit.
  cut(rows);
  return rows;
}

}  // namespace kelvo::search_engine
