#pragma once
// The fast forms of the local search's passes over the whole index, on the
// prepared index; each leaves exactly the first rows the plain pass leaves.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kelvo/search/frecency.h"
#include "kelvo/search/fuzzy_matcher.h"
#include "prepared_index.h"
#include "query_caches.h"

namespace kelvo::search_engine {

// The first `limit` of the items offered, in index order, by score, then
// frecency, then index order: the first rows of sort_score_frecency over
// them. Frecency is worked out only for an item that may be kept.
class FirstByScore {
 public:
  FirstByScore(const ItemList& items, search::WallSeconds now, std::size_t limit);
  // The lowest score that can still be kept; none while there is room.
  std::optional<std::int64_t> floor() const;
  // Whether the item at `place` could still be kept with a score of at most
  // `bound`: at the floor itself only by frecency or index order.
  bool may_keep(std::int64_t bound, std::uint32_t place) const;
  void offer(std::int64_t score, std::uint32_t place);
  // The places kept, in no order.
  std::vector<std::uint32_t> places() const;
  std::vector<search::ScoredItem> take();

 private:
  struct Kept {
    std::int64_t score;
    float frecency;
    std::uint32_t place;
  };
  static bool ranks_before(const Kept& a, const Kept& b);

  const ItemList& items_;
  search::WallSeconds now_;
  std::size_t limit_;
  std::vector<Kept> kept_;  // a heap with the worst kept entry at the front
};

// The best score over the names of the item at `place`, where `first` could
// keep it: a name whose score bound `first` could not keep is not scored and
// sets `unscored`, so the item may still match. Without `first` every name
// is scored. The answer is exact wherever `first` could keep it.
std::optional<std::int64_t> bounded_best_score(search::FuzzyMatcher& matcher,
                                               std::span<const search::PreparedChoice> names,
                                               std::string_view query, const FirstByScore* first,
                                               std::uint32_t place, bool& unscored);

// The first `limit` of the items offered, in any order, by frecency, then
// name, then index order: the first rows of sort_by_frecency over those
// accepted. An item's acceptance is asked only when it would be kept, so a
// costly test runs for few of the items offered.
class FirstByFrecency {
 public:
  FirstByFrecency(const ItemList& items, search::WallSeconds now, std::size_t limit);
  template <class Accepts>
  void offer(std::uint32_t place, Accepts&& accepts) {
    if (limit_ == 0) return;
    const bool full = kept_.size() == limit_;
    if (full && search::frecency_bound(items_[place]) < kept_.front().frecency) return;
    const Kept entry{search::frecency(items_[place], now_), place};
    if (full && !ranks_before(entry, kept_.front())) return;
    if (!accepts()) return;
    keep(entry, full);
  }
  std::vector<search::ItemRef> take();

 private:
  struct Kept {
    float frecency;
    std::uint32_t place;
  };
  bool ranks_before(const Kept& a, const Kept& b) const;
  void keep(const Kept& entry, bool full);

  const ItemList& items_;
  search::WallSeconds now_;
  std::size_t limit_;
  std::vector<Kept> kept_;  // a heap with the worst kept entry at the front
};

// The first `limit` matches of `query` by score, then frecency, then index
// order (the plain sort's first rows), looking only at what `from`, an
// earlier query that `query` extends, may match (every item when null), and
// scoring its first rows before the others. An item whose score bound is
// below the last kept score is not scored exactly; a one-character query
// reads the prepared scores instead. `next` receives what the query leaves
// for a longer one.
std::vector<search::ScoredItem> best_matches(const ItemList& items, const PreparedIndex& prepared,
                                             const QueryMatches* from, std::string_view query,
                                             search::WallSeconds now, std::size_t limit,
                                             search::FuzzyMatcher& matcher, QueryMatches& next);

// The first `limit` of all items as sort_favourites_first orders them. Only
// the favourites, the items whose frecency is above zero and the first
// others by name are compared.
std::vector<search::ItemRef> first_by_frecency(const ItemList& items, const PreparedIndex& prepared,
                                               const FavoriteSet& favorites,
                                               search::WallSeconds now, std::size_t limit);

// Cuts `refs` (in index order) to its first `limit` as sort_favourites_first
// (with `favorites`) or sort_by_frecency (without) would order them.
void keep_first_by_frecency(std::vector<search::ItemRef>& refs, const FavoriteSet* favorites,
                            search::WallSeconds now, std::size_t limit);
// The same for commands, as sort_by_frecency orders them.
void keep_first_by_frecency(std::vector<search::CommandRef>& commands, search::WallSeconds now,
                            std::size_t limit);

}  // namespace kelvo::search_engine
