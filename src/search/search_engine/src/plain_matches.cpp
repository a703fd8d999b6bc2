#include "plain_matches.h"

#include <algorithm>

namespace kelvo::search_engine {

namespace {

using search::ScoredItem;

template <class Ref, class Less>
void keep_first(std::vector<Ref>& refs, std::size_t limit, const std::vector<float>& frecencies,
                const std::vector<bool>& favourite, Less name_less) {
  std::vector<std::uint32_t> order(refs.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::size_t kept = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                    [&](std::uint32_t a, std::uint32_t b) {
                      if (!favourite.empty() && favourite[a] != favourite[b]) return favourite[a];
                      if (frecencies[a] > frecencies[b]) return true;
                      if (frecencies[a] < frecencies[b]) return false;
                      if (const int c = name_less(refs[a], refs[b]); c != 0) return c < 0;
                      return a < b;
                    });
  std::vector<Ref> first;
  first.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) first.push_back(refs[order[i]]);
  refs = std::move(first);
}

}  // namespace

std::optional<std::int64_t> bounded_best_score(search::FuzzyMatcher& matcher,
                                               std::span<const search::PreparedChoice> names,
                                               std::string_view query,
                                               std::optional<std::int64_t> floor, bool& unscored) {
  std::optional<std::int64_t> best;
  for (const search::PreparedChoice& name : names) {
    // The bound costs about as much as a miss, so it is taken only once
    // there is a floor to compare it with.
    if (floor) {
      const auto bound = matcher.score_bound(name, query);
      if (!bound) continue;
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

FirstByScore::FirstByScore(const ItemList& items, search::WallSeconds now, std::size_t limit)
    : items_(items), now_(now), limit_(limit) {
  kept_.reserve(limit + 1);
}

// Score descending, frecency descending (incomparable as equal), index order.
bool FirstByScore::ranks_before(const Kept& a, const Kept& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.frecency > b.frecency) return true;
  if (a.frecency < b.frecency) return false;
  return a.place < b.place;
}

std::optional<std::int64_t> FirstByScore::floor() const {
  if (kept_.size() < limit_ || limit_ == 0) return std::nullopt;
  return kept_.front().score;
}

void FirstByScore::offer(std::int64_t score, std::uint32_t place) {
  if (limit_ == 0) return;
  const bool full = kept_.size() == limit_;
  if (full && score < kept_.front().score) return;
  const Kept entry{score, search::frecency(items_[place], now_), place};
  if (full) {
    if (!ranks_before(entry, kept_.front())) return;
    std::pop_heap(kept_.begin(), kept_.end(), ranks_before);
    kept_.back() = entry;
  } else {
    kept_.push_back(entry);
  }
  std::push_heap(kept_.begin(), kept_.end(), ranks_before);
}

std::vector<ScoredItem> FirstByScore::take() {
  std::sort_heap(kept_.begin(), kept_.end(), ranks_before);
  std::vector<ScoredItem> best;
  best.reserve(kept_.size());
  for (const Kept& entry : kept_) {
    best.push_back({entry.score, entry.frecency, items_[entry.place]});
  }
  kept_.clear();
  return best;
}

std::vector<ScoredItem> best_matches(const ItemList& items, const PreparedIndex& prepared,
                                     const Candidates* from, std::string_view query,
                                     search::WallSeconds now, std::size_t limit,
                                     search::FuzzyMatcher& matcher, Candidates& next) {
  FirstByScore first(items, now, limit);
  next.clear();
  auto visit = [&](std::uint32_t place) {
    bool unscored = false;
    const auto score =
        bounded_best_score(matcher, prepared.names(place), query, first.floor(), unscored);
    if (score || unscored) next.push_back(place);
    if (score) first.offer(*score, place);
  };
  if (limit > 0) {
    if (from != nullptr) {
      next.reserve(from->size());
      for (const std::uint32_t place : *from) visit(place);
    } else {
      for (std::uint32_t place = 0; place < prepared.size(); ++place) visit(place);
    }
  }
  return first.take();
}

void keep_first_by_frecency(std::vector<search::ItemRef>& refs, const FavoriteSet* favorites,
                            search::WallSeconds now, std::size_t limit) {
  std::vector<float> frecencies;
  std::vector<bool> favourite;
  frecencies.reserve(refs.size());
  for (const search::ItemRef& ref : refs) {
    frecencies.push_back(search::frecency(ref.get(), now));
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
