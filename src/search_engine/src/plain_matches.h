#pragma once
// The fast forms of the local search's passes over the whole index, on the
// prepared index; each leaves exactly the first rows the plain pass leaves.

#include <cstddef>
#include <vector>

#include "kelvo/search/frecency.h"
#include "kelvo/search/fuzzy_matcher.h"
#include "prepared_index.h"
#include "query_caches.h"

namespace kelvo::search_engine {

// The first `limit` matches of `query` by score, then frecency, then index
// order (the plain sort's first rows), looking only at `from` (every item
// when null). An item whose score bound is below the last kept score is not
// scored exactly. `next` receives every item the query may match, for a
// longer query to start from.
std::vector<search::ScoredItem> best_matches(const ItemList& items, const PreparedIndex& prepared,
                                             const Candidates* from, std::string_view query,
                                             search::WallSeconds now, std::size_t limit,
                                             search::FuzzyMatcher& matcher, Candidates& next);

// Cuts `refs` (in index order) to its first `limit` as sort_favourites_first
// (with `favorites`) or sort_by_frecency (without) would order them.
void keep_first_by_frecency(std::vector<search::ItemRef>& refs, const FavoriteSet* favorites,
                            search::WallSeconds now, std::size_t limit);
// The same for commands, as sort_by_frecency orders them.
void keep_first_by_frecency(std::vector<search::CommandRef>& commands, search::WallSeconds now,
                            std::size_t limit);

}  // namespace kelvo::search_engine
