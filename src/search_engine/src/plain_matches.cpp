/*
 * Picks the leading rows of a search over the item list without sorting every match. best_matches
 * walks item places through a heap bounded by `limit`; once the heap is full, its worst score
 * becomes the floor below which best_score skips exact scoring. The two frecency functions work
 * out the sort keys up front and hand them to keep_first, which partially sorts positions. Both
 * ways break the last tie on the index, so rows with equal keys stay in index order.
 */
#include "plain_matches.h"

#include <algorithm>

namespace kelvo::search_engine {

namespace {

using search::ScoredItem;

// `place` indexes both the item list and the prepared index, so the heap moves small records and
// an item is looked up again only for the rows that are returned.
struct Kept {
  std::int64_t score;
  float frecency;
  std::uint32_t place;
};

// Score descending, frecency descending (incomparable as equal), index order.
bool ranks_before(const Kept& a, const Kept& b) {
  // The heap calls use this as their "less", so the entry that ranks last comes to the front: of
  // scores 90, 70 and 50, the front is 50.
  if (a.score != b.score) return a.score > b.score;
  if (a.frecency > b.frecency) return true;
  if (a.frecency < b.frecency) return false;
  return a.place < b.place;
}

// The item's best score over its names; `unscored` tells that a name was
// skipped on its bound, below `floor`, so the item may still match.
std::optional<std::int64_t> best_score(search::FuzzyMatcher& matcher,
                                       std::span<const search::PreparedChoice> names,
                                       std::string_view query, std::optional<std::int64_t> floor,
                                       bool& unscored) {
  std::optional<std::int64_t> best;
  for (const search::PreparedChoice& name : names) {
    // The bound costs about as much as a miss, so it is taken only once
    // there is a floor to compare it with.
    if (floor) {
      const auto bound = matcher.score_bound(name, query);
      // A name without a bound counts as a miss, so it does not set `unscored`.
      if (!bound) continue;
      // The test is strict because a score equal to the floor can still win on frecency or place:
      // with a floor of 50, a bound of 50 is scored and 49 is skipped.
      if (*bound < *floor) {
        unscored = true;
        continue;
      }
    }
    const auto score = matcher.fuzzy_match(name, query);
    if (score && (!best || *score > *best)) best = score;
  }
  return best;
}

// `name_less` answers three ways, negative, zero or positive. `frecencies` runs parallel to
// `refs`, and so does `favourite` unless it is empty, which leaves that key out.
template <class Ref, class Less>
void keep_first(std::vector<Ref>& refs, std::size_t limit, const std::vector<float>& frecencies,
                const std::vector<bool>& favourite, Less name_less) {
  // Positions are sorted rather than the refs, so that they keep indexing the parallel vectors
  // during the sort.
  std::vector<std::uint32_t> order(refs.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // The middle iterator of partial_sort must lie inside the range, so a limit above the size is
  // cut to it.
  const std::size_t kept = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                    [&](std::uint32_t a, std::uint32_t b) {
                      if (!favourite.empty() && favourite[a] != favourite[b]) return favourite[a];
                      if (frecencies[a] > frecencies[b]) return true;
                      if (frecencies[a] < frecencies[b]) return false;
                      if (const int c = name_less(refs[a], refs[b]); c != 0) return c < 0;
                      // partial_sort is not stable; the index as last key gives the order a stable
                      // sort would.
                      return a < b;
                    });
  std::vector<Ref> first;
  first.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) first.push_back(refs[order[i]]);
  refs = std::move(first);
}

}  // namespace

std::vector<ScoredItem> best_matches(const ItemList& items, const PreparedIndex& prepared,
                                     const Candidates* from, std::string_view query,
                                     search::WallSeconds now, std::size_t limit,
                                     search::FuzzyMatcher& matcher, Candidates& next) {
  // The worst kept entry sits at the front of the heap.
  std::vector<Kept> kept;
  kept.reserve(limit + 1);
  next.clear();
  auto visit = [&](std::uint32_t place) {
    // The floor exists only once the heap is full; until then a low score can still earn a row.
    const bool full = kept.size() == limit;
    std::optional<std::int64_t> floor;
    if (full) floor = kept.front().score;
    bool unscored = false;
    const auto score = best_score(matcher, prepared.names(place), query, floor, unscored);
    // The place is recorded before the floor can reject it, since an item too weak for these rows
    // may still match a longer query.
    if (score || unscored) next.push_back(place);
    if (!score || (full && *score < *floor)) return;
    const Kept entry{*score, search::frecency(items[place], now), place};
    if (full) {
      if (!ranks_before(entry, kept.front())) return;
      // pop_heap moves the worst entry to the back, where it is overwritten, and push_heap below
      // restores the order. With limit 2 and 90 and 70 kept, an 80 replaces the 70 and the floor
      // rises to 80.
      std::pop_heap(kept.begin(), kept.end(), ranks_before);
      kept.back() = entry;
    } else {
      kept.push_back(entry);
    }
    std::push_heap(kept.begin(), kept.end(), ranks_before);
  };
  // With a limit of zero the empty heap would count as full and visit would read its missing
  // front. Nothing is visited then, and `next` stays empty.
  if (limit > 0) {
    if (from != nullptr) {
      next.reserve(from->size());
      for (const std::uint32_t place : *from) visit(place);
    } else {
      for (std::uint32_t place = 0; place < prepared.size(); ++place) visit(place);
    }
  }
  // Ascending under ranks_before means best first.
  std::sort_heap(kept.begin(), kept.end(), ranks_before);
  std::vector<ScoredItem> best;
  best.reserve(kept.size());
  for (const Kept& entry : kept) best.push_back({entry.score, entry.frecency, items[entry.place]});
  return best;
}

void keep_first_by_frecency(std::vector<search::ItemRef>& refs, const FavoriteSet* favorites,
                            search::WallSeconds now, std::size_t limit) {
  std::vector<float> frecencies;
  std::vector<bool> favourite;
  frecencies.reserve(refs.size());
  for (const search::ItemRef& ref : refs) {
    frecencies.push_back(search::frecency(ref.get(), now));
    // Without favourites the vector stays empty, which keep_first reads as no favourite key.
    if (favorites != nullptr) favourite.push_back(favorites->contains(ref.get().id()));
  }
  keep_first(refs, limit, frecencies, favourite,
             [](const search::ItemRef& a, const search::ItemRef& b) {
               return a.get().name().compare(b.get().name());
             });
}

void keep_first_by_frecency(std::vector<search::CommandRef>& commands, search::WallSeconds now,
                            std::size_t limit) {
  std::vector<float> frecencies;
  frecencies.reserve(commands.size());
  for (const search::CommandRef& command : commands) {
    frecencies.push_back(search::frecency(command.get(), now));
  }
  keep_first(commands, limit, frecencies, {},
             [](const search::CommandRef& a, const search::CommandRef& b) {
               return a.get().name.compare(b.get().name);
             });
}

}  // namespace kelvo::search_engine
