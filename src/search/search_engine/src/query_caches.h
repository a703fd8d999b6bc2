#pragma once
// What the per-keystroke searches keep between calls, keyed by the store's
// change counters so that a cached answer is always the one the plain
// search would give now: the last few local searches (the front end calls
// twice per keystroke, and every ranked merge asks for the empty query's
// rows to fill up) and the ranked merge's keys of their rows, the prepared
// index, the display names in normal form, the ranked merge's texts, the
// last few resolved scopes and the commands in each, and the items the last
// few plain queries may match, which is all a longer query can match.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/search/extension_name.h"
#include "kelvo/search/frecency.h"
#include "kelvo/search/tier.h"
#include "kelvo/search_engine/search_state.h"
#include "prepared_index.h"
#include "rank_texts.h"
#include "search_rows.h"

namespace kelvo::search_engine {

struct SearchKey {
  std::string query;
  search::WallSeconds now;
  std::uint64_t items = 0;
  std::uint64_t favorites = 0;
  std::uint64_t names = 0;
  bool operator==(const SearchKey&) const = default;
};

// Item places in index order.
using Candidates = std::vector<std::uint32_t>;

// What a plain query leaves for the longer ones typed after it: the items it
// may match, which are all a longer query can match, and the places of its
// first rows, among which a longer query's first rows often are. When the
// bounded pass answered it, also its pattern and, per place of `may_match`,
// at least the pattern's best score over the item's names (the score itself
// where it was scored): an alignment of a longer pattern holds one of this
// pattern, so those bounds start the longer one's.
struct QueryMatches {
  Candidates may_match;
  std::vector<std::uint32_t> first;
  std::vector<search::PatternChar> pattern;
  std::vector<std::int32_t> bounds;  // by place; empty when not kept
};

// What the extension display names answer for one trimmed query; the local
// search, the ranked merge and the scope hint of both calls of a keystroke
// all ask.
struct NamedExtensions {
  search::ExtensionIds named;                        // named_extension_ids
  std::optional<search::ExtensionQuerySplit> split;  // split_extension_query
};
// The ranked merge's key of each local row of one search, in row order.
using LocalRankKeys = std::vector<search::RankKey>;

class QueryCaches {
 public:
  std::shared_ptr<const Rows> find(const SearchKey& key) const;
  void put(SearchKey key, std::shared_ptr<const Rows> rows);
  std::shared_ptr<const LocalRankKeys> find_rank_keys(const SearchKey& key) const;
  void put_rank_keys(SearchKey key, std::shared_ptr<const LocalRankKeys> keys);
  // resolve_scope, kept for the last few texts. Call under the items and
  // extension names read locks with both counters read under them.
  ResolvedScope scope(std::string_view scope_text, const ItemList& items,
                      const search::NormalNames& names, std::uint64_t structure,
                      std::uint64_t names_changes);
  // ScopeTester::places_in_scope of a resolved scope, kept for the last few:
  // every keystroke after a scope's text asks for the same scope again, or
  // for a longer one, whose commands are among those of the shorter (see
  // ScopeTester::narrows); so are those of the texts resolution tries. Call
  // as scope(), with `prepared` the prepared index at `structure`.
  std::shared_ptr<const Candidates> places_in_scope(std::string_view scope, const ItemList& items,
                                                    const search::NormalNames& names,
                                                    const PreparedIndex& prepared,
                                                    std::uint64_t structure,
                                                    std::uint64_t names_changes);
  // Call under the items read lock; `structure` is the item list's
  // structure counter read under it. Views point into `items`, so the index
  // is rebuilt whenever the counter moves.
  std::shared_ptr<const PreparedIndex> prepared(const ItemList& items, std::uint64_t structure);
  // Call under the extension names read lock; `changes` is the names counter
  // read under it. With the caches off they are made anew for each call.
  std::shared_ptr<const search::NormalNames> normal_names(const ExtensionNames& names,
                                                          std::uint64_t changes);
  // Call under the items and extension names read locks, with both counters
  // read under them; `prepared` is the prepared index at `structure`.
  std::shared_ptr<const RankTexts> rank_texts(const ItemList& items,
                                              std::shared_ptr<const PreparedIndex> prepared,
                                              const ExtensionNames& names, std::uint64_t structure,
                                              std::uint64_t names_changes);
  // Call under the extension names read lock; `names` is normal_names at
  // `names_changes`, read under it.
  std::shared_ptr<const NamedExtensions> named_extensions(std::string_view trimmed_query,
                                                          const search::NormalNames& names,
                                                          std::uint64_t names_changes);
  // The matches kept for the longest earlier trimmed query that `query`
  // extends (its characters, then more) at this structure counter.
  std::shared_ptr<const QueryMatches> candidates_for(std::string_view query,
                                                     std::uint64_t structure) const;
  void put_candidates(std::string query, std::uint64_t structure,
                      std::shared_ptr<const QueryMatches> matches);

  std::atomic<bool> enabled{true};

 private:
  static constexpr std::size_t kRecent = 4;
  // Enough for a word typed and taken back a few characters.
  static constexpr std::size_t kRecentCandidates = 8;
  struct KeptCandidates {
    std::string query;
    std::uint64_t structure = 0;
    std::shared_ptr<const QueryMatches> matches;
  };
  struct KeptNamed {
    std::string query;
    std::uint64_t names = 0;
    std::shared_ptr<const NamedExtensions> answer;
  };
  struct KeptScope {
    std::string scope_text;
    std::uint64_t structure = 0;
    std::uint64_t names = 0;
    ResolvedScope resolved;
  };
  struct KeptPlacesInScope {
    std::string scope;
    std::uint64_t structure = 0;
    std::uint64_t names = 0;
    std::shared_ptr<const Candidates> places;
  };
  // The fewest places kept for a scope that `scope` narrows.
  std::shared_ptr<const Candidates> kept_places_narrowed_by(std::string_view scope,
                                                            std::uint64_t structure,
                                                            std::uint64_t names_changes) const;

  mutable std::mutex mutex_;
  std::deque<std::pair<SearchKey, std::shared_ptr<const Rows>>> recent_;
  std::deque<std::pair<SearchKey, std::shared_ptr<const LocalRankKeys>>> recent_keys_;
  std::deque<KeptScope> scopes_;
  std::deque<KeptPlacesInScope> places_in_scope_;
  std::deque<KeptNamed> named_;
  std::deque<KeptCandidates> candidates_;
  std::shared_ptr<const PreparedIndex> prepared_;
  std::uint64_t prepared_at_ = 0;
  std::shared_ptr<const search::NormalNames> normal_names_;
  std::uint64_t normal_names_at_ = 0;
  std::shared_ptr<const RankTexts> rank_texts_;
  std::pair<std::uint64_t, std::uint64_t> rank_texts_at_;
};

// Whether every text that fuzzy-matches `longer` also matches `shorter`: the
// characters of `shorter` begin those of `longer`, so a byte of `longer` that
// continues a character cannot follow where `shorter` ends.
bool extends(std::string_view longer, std::string_view shorter);

}  // namespace kelvo::search_engine
