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

constexpr float kScoreDivisor = 100000.0f;
constexpr float kScoreCap = 1.0f;
// Negative, so that the alias step can tell filler rows from matched ones and give them a score of
// its own.
constexpr float kFillerScore = -1.0f;
constexpr std::uint8_t kTopTier = 0;

bool is_top(const ExternalSearchResult& external) {
  return external.priority == search::ResultPriority::Top;
}

Row convert(ExternalSearchResult&& external, std::uint8_t tier) {
  Row row;
  row.object_id = std::move(external.object_id);
  row.name = std::move(external.name);
  row.result_type = std::move(external.result_type);
  row.score = external.score;
  // Must come before extension_id is moved out, because the icon is built from it.
  if (external.icon) row.icon = external_icon(*external.icon, external.extension_id);
  row.extension_id = std::move(external.extension_id);
  row.description = std::move(external.description);
  row.style = std::move(external.style);
  row.tier = tier;
  return row;
}

// A row of the merge with the score and tier it takes there: a local row,
// shared with the caches and copied only if it is emitted, or a front-end
// row converted for this call, moved out when it is emitted.
struct Candidate {
  // One of the two pointers is set and the other null, as the two functions below build it. The
  // external one isn't const because emit_first moves the row out.
  const Row* local = nullptr;
  Row* external = nullptr;
  float score = 0.0f;
  std::uint8_t tier = 0;

  const Row& row() const { return local != nullptr ? *local : *external; }
};

Candidate local_candidate(const Row& row, float score, std::uint8_t tier) {
  return {&row, nullptr, score, tier};
}

Candidate external_candidate(Row& row) { return {nullptr, &row, row.score, row.tier}; }

// Views of the candidates' ids: no row moves while they are held.
void drop_duplicates(std::vector<Candidate>& candidates) {
  // The first occurrence stays, so the order of the candidates decides which row stands for an id.
  std::unordered_set<std::string_view> seen;
  std::erase_if(candidates,
                [&](const Candidate& c) { return !seen.insert(c.row().object_id).second; });
}

void drop_disabled(std::vector<Candidate>& candidates, const DisabledRows& disabled) {
  std::erase_if(candidates, [&](const Candidate& c) { return is_disabled(c.row(), disabled); });
}

// The first rows, as the cut to 20 leaves them.
Rows emit_first(const std::vector<Candidate>& candidates) {
  Rows rows;
  const std::size_t count = std::min(candidates.size(), kRowLimit);
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Candidate& c = candidates[i];
    rows.push_back(c.local != nullptr ? *c.local : std::move(*c.external));
    rows.back().score = c.score;
    rows.back().tier = c.tier;
  }
  return rows;
}

// Only the text is lowered here; the scope must arrive in lower case or it won't be found.
bool contains_lowered(std::string_view text, std::string_view scope) {
  return search::to_lower(text).find(scope) != std::string::npos;
}

bool passes_scope(const Row& row, const std::string& scope, const search::NameQuery& scope_query,
                  const std::optional<search::ExtensionIds>& exact,
                  const search::NormalNames& names) {
  if (scope.empty()) return true;
  // When the scope gives exact extension ids, they alone decide: a row from another extension, or
  // without one, fails even if its title contains the scope.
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
  if (a.tier != b.tier) return a.tier < b.tier;
  // Frecency outweighs the score: within a tier, frecency 2 with score 0.1 stands before frecency
  // 1 with score 0.9. A NaN makes both comparisons false and falls through to the score.
  if (a.frecency > b.frecency) return true;
  if (a.frecency < b.frecency) return false;
  if (a.score != b.score) return a.score > b.score;
  return a.title_lower < b.title_lower;
}

}  // namespace

bool is_disabled(const Row& row, const DisabledRows& disabled) {
  if (row.result_type == "application" && disabled.applications.contains(row.object_id)) {
    return true;
  }
  // Applies to rows of any type, applications included, while a row without an extension id can't
  // be disabled this way.
  return row.extension_id && std::find(disabled.extensions.begin(), disabled.extensions.end(),
                                       *row.extension_id) != disabled.extensions.end();
}

// Takes one of three paths: a blank query lists top rows, local rows, then the rest; an "@" query
// keeps the local rows' order and appends the front-end rows that pass the scope; any other query
// ranks both kinds together. min_results counts only on the last path.
RowsResult SearchState::merged_search_filtered(std::string_view query,
                                               std::vector<ExternalSearchResult> external,
                                               std::uint32_t min_results,
                                               const DisabledRows& disabled,
                                               search::WallSeconds now) const {
  // The state the local rows come from, when the caches may keep their keys.
  std::optional<SearchKey> key;
  if (caches_->enabled) key = search_key(query, now);
  auto shared_local = search_shared(query, now);
  if (!shared_local) return Unexpected(std::move(shared_local).error());
  const Rows& local = **shared_local;
  // The key was taken before the search. If the state has changed since, the local rows may not
  // belong to the key, and caching rank keys under it could pair them with the wrong rows.
  if (key && !still_current(*key)) key.reset();
  const std::string_view trimmed = search::trim(query);
  // Every candidate of a front-end row points into this list.
  Rows converted;
  // Without this reserve, growth would move the rows and leave the candidates' pointers dangling.
  // Each front-end row is converted at most once, so the capacity is enough.
  converted.reserve(external.size());
  std::vector<Candidate> candidates;
  candidates.reserve(local.size() + external.size());

  if (trimmed.empty()) {
    for (ExternalSearchResult& row : external) {
      if (!is_top(row)) continue;
      converted.push_back(convert(std::move(row), kTopTier));
      candidates.push_back(external_candidate(converted.back()));
    }
    for (const Row& row : local) {
      candidates.push_back(local_candidate(row, std::min(row.score, kScoreCap), row.tier));
    }
    for (ExternalSearchResult& row : external) {
      // convert moves the texts out but leaves priority alone, so the rows used up by the first
      // loop are still recognised here and skipped.
      if (is_top(row)) continue;
      converted.push_back(convert(std::move(row), kFrecencyTier));
      candidates.push_back(external_candidate(converted.back()));
    }
    // Disabled rows go before duplicates here, the reverse of the ranked merge: a disabled row
    // doesn't take an enabled one with the same id with it.
    drop_disabled(candidates, disabled);
    drop_duplicates(candidates);
    return emit_first(candidates);
  }

  if (trimmed.front() == '@') {
    const std::string_view scope_text = search::trim_start(trimmed.substr(1));
    auto merged = items_.read([&](const ItemList& items) {
      return extension_names_.read([&](const ExtensionNames& names) {
        const std::uint64_t names_changes = extension_names_changes();
        const auto normal = caches_->normal_names(names, names_changes);
        const std::string scope =
            caches_->scope(scope_text, items, *normal, items_structure_changes(), names_changes)
                .scope;
        const search::NameQuery scope_query(scope);
        const auto exact = search::exact_scope_ids(scope, *normal);
        // The local search was given the same "@" query, so its rows aren't tested against the
        // scope again.
        for (const Row& row : local) {
          candidates.push_back(local_candidate(row, row.score, row.tier));
        }
        for (ExternalSearchResult& row : external) {
          converted.push_back(convert(std::move(row), kScopedTier));
          // The test reads the converted row because the original's texts have been moved out. A
          // row that fails stays in the converted list, but no candidate points to it, so it isn't
          // emitted.
          if (passes_scope(converted.back(), scope, scope_query, exact, *normal)) {
            candidates.push_back(external_candidate(converted.back()));
          }
        }
      });
    });
    if (!merged || !*merged) return Unexpected(SearchError::lock_error());
    drop_disabled(candidates, disabled);
    drop_duplicates(candidates);
    return emit_first(candidates);
  }

  // Ranked merge.
  auto split_read = extension_names_.read([&](const ExtensionNames& names) {
    const std::uint64_t names_changes = extension_names_changes();
    return caches_
        ->named_extensions(trimmed, *caches_->normal_names(names, names_changes), names_changes)
        ->split;
  });
  if (!split_read) return Unexpected(SearchError::lock_error());
  const std::optional<search::ExtensionQuerySplit> split = std::move(*split_read);

  search::Classifier whole(query);
  std::optional<search::Classifier> remainder;
  const bool split_applies = split && !split->extension_ids.empty();
  if (split_applies) remainder.emplace(split->remainder);
  // Under the locks: the prepared texts point into the items.
  auto classified = items_.read([&](const ItemList& items) {
    return extension_names_.read([&](const ExtensionNames& names) {
      // The keys of the same rows in the same state are the same: the
      // front end's second call of a keystroke takes the first one's.
      const bool keep = key && still_current(*key);
      if (keep) {
        // Keys are matched to rows by position, so a list of another length can't be used.
        if (auto kept = caches_->find_rank_keys(*key); kept && kept->size() == local.size()) {
          return kept;
        }
      }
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
        built.emplace();
        for (std::size_t i = 0; i < items.size(); ++i) (*built)[items[i].id()] = i;
        by_id = &*built;
      }
      auto keys = std::make_shared<LocalRankKeys>();
      keys->reserve(local.size());
      for (const Row& row : local) {
        const bool narrows =
            split_applies && row.extension_id && split->extension_ids.contains(*row.extension_id);
        const auto found = by_id->find(row.object_id);
        // A row without an item gets frecency 0 and, further down, is classified by its name
        // alone.
        const SearchableItem* item = found != by_id->end() ? &items[found->second] : nullptr;
        const float frecency = item != nullptr ? search::frecency(*item, now) : 0.0f;
        RankKey rank;
        // A row of an earlier item with the same id has its own title.
        if (prepared_texts && item != nullptr &&
            prepared_texts->texts(found->second).title == row.name) {
          const search::PreparedTexts& texts = prepared_texts->texts(found->second);
          const auto [tier, score] = whole.tier_and_score(texts);
          // The title is copied because the keys outlive the locks and may be kept in the caches.
          rank = {search::ordinal(tier), score, frecency, std::string(texts.title_lower)};
          if (narrows) {
            const auto [narrowed, narrowed_score] = remainder->tier_and_score(texts);
            // The remainder counts only if it reaches a strictly lower tier: 4 for the whole query
            // and 1 for the remainder gives 1 with the remainder's score, while 4 and 4 keep the
            // whole query's score. Frecency and title stay the same.
            if (search::ordinal(narrowed) < rank.tier) {
              rank.tier = search::ordinal(narrowed);
              rank.score = narrowed_score;
            }
          }
        } else {
          // Makes the same choice from the item's own texts, for when the caches are off or the
          // prepared title isn't this row's.
          const RankInputs inputs = item != nullptr ? rank_inputs(*item, names) : RankInputs{};
          const search::ClassifyItem classify_item{row.name, inputs.subtitle, inputs.keywords};
          rank = whole.classify(classify_item, frecency, false);
          if (narrows) {
            RankKey narrowed = remainder->classify(classify_item, frecency, false);
            if (narrowed.tier < rank.tier) rank = std::move(narrowed);
          }
        }
        keys->push_back(std::move(rank));
      }
      std::shared_ptr<const LocalRankKeys> computed = std::move(keys);
      if (keep) caches_->put_rank_keys(*key, computed);
      return computed;
    });
  });
  if (!classified || !*classified) return Unexpected(SearchError::lock_error());
  const std::shared_ptr<const LocalRankKeys> local_keys = std::move(**classified);

  struct Ranked {
    Candidate candidate;
    const RankKey* key;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(local.size() + external.size());
  for (std::size_t i = 0; i < local.size(); ++i) {
    // The emitted row gets a scaled score, 50000 becoming 0.5 and 250000 capped at 1, but sorting
    // uses the score in the key.
    const RankKey& rank = (*local_keys)[i];
    ranked.push_back(
        {local_candidate(local[i], std::min(local[i].score / kScoreDivisor, kScoreCap), rank.tier),
         &rank});
  }
  std::vector<RankKey> external_keys;
  // The ranked entries point into this vector, so it must not grow past its reserve.
  external_keys.reserve(external.size());
  for (ExternalSearchResult& row : external) {
    const bool pinned = is_top(row);
    std::optional<std::string_view> subtitle;
    if (row.description) subtitle = *row.description;
    // Classified before convert moves the name and description away; the tier found here is the
    // one the row gets.
    external_keys.push_back(whole.classify({row.name, subtitle, {}}, 0.0f, pinned));
    converted.push_back(convert(std::move(row), external_keys.back().tier));
    ranked.push_back({external_candidate(converted.back()), &external_keys.back()});
  }
  // Stable, so on equal keys local rows stay ahead of front-end rows, and each kind keeps its
  // given order.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return ranks_before(*a.key, *b.key); });

  // The best-ranked occurrence wins, and only then are disabled rows dropped:
  // a disabled best duplicate takes its other occurrences with it.
  for (const Ranked& entry : ranked) candidates.push_back(entry.candidate);
  drop_duplicates(candidates);
  drop_disabled(candidates, disabled);
  const std::size_t listed = candidates.size();
  Rows rows = emit_first(candidates);

  if (listed < min_results) {
    // Tops the list up with the blank query's local rows. With 5 listed and min_results 8, 3 are
    // needed; with 12 and 30, the limit of 20 leaves 8; with 25 and 30, none.
    auto filler = search_shared("", now);
    if (!filler) return Unexpected(std::move(filler).error());
    // Only rows up to the 20th outlast the cut.
    const std::size_t needed =
        std::min<std::size_t>(min_results, kRowLimit) - std::min(listed, kRowLimit);
    // Views of the rows' texts: no row moves while they are held.
    rows.reserve(rows.size() + needed);
    std::unordered_set<std::string_view> taken_ids;
    std::unordered_set<std::string_view> taken_names;
    for (const Row& row : rows) {
      taken_ids.insert(row.object_id);
      taken_names.insert(row.name);
    }
    std::size_t added = 0;
    for (const Row& candidate : **filler) {
      if (added == needed) break;
      // A filler with a listed row's id or name would read as a repeat, so both are checked.
      if (taken_ids.contains(candidate.object_id) || taken_names.contains(candidate.name) ||
          is_disabled(candidate, disabled)) {
        continue;
      }
      rows.push_back(candidate);
      rows.back().score = kFillerScore;
      ++added;
    }
  }
  return rows;
}

}  // namespace kelvo::search_engine
