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

// Every score of a one-character query is prepared: the best come first, and
// no item that cannot match is looked at.
void best_one_char_matches(const PreparedIndex& prepared, search::PatternChar pattern,
                           FirstByScore& first, Candidates& next) {
  const OneCharMatches* matches = prepared.one_char(pattern.folded);
  if (matches == nullptr) return;
  for (const OneCharMatches::Scored& match :
       pattern.as_capital ? matches->as_capital : matches->as_folded) {
    const auto floor = first.floor();
    if (floor && match.score < *floor) break;
    first.offer(match.score, match.place);
  }
  next = matches->places;
}

// Places scored ahead of the others, in index order, with whether each may match.
using Seeds = std::vector<std::pair<std::uint32_t, bool>>;

// Below this many items to look at, the bounds cost more than they save;
// past this many characters a pattern's bounds cost a pass over the index
// each, while it matches few items anyway.
constexpr std::size_t kVisitsByBoundFrom = 512;
constexpr std::size_t kMaxBoundedChars = 16;

// Whether fuzzy_match aligns a two-character pattern with each of the names
// exactly: a longer name gets the greedy alignment, which may score less.
bool searched_exactly(std::span<const search::PreparedChoice> names) {
  return std::all_of(names.begin(), names.end(), [](const search::PreparedChoice& name) {
    return name.text().size() * 2 <= search::FuzzyMatcher::kMaxCells;
  });
}

// Each later character of a pattern follows the one before it either
// directly, which only an item where that pair stands side by side allows,
// or across a gap, which costs at least kGapStart where the bound counted
// kConsecutive. For two characters the index holds the best consecutive
// alignment's score itself, and each item's bound becomes the higher of that
// and the gapped bound; where the consecutive score is the higher, it is the
// item's score, and `exact` is set. Only the characters from `first_new` on
// are tightened: the bounds of the earlier ones came tightened.
void tighten_by_pairs(const PreparedIndex& prepared, const std::vector<search::PatternChar>& chars,
                      std::size_t first_new, std::vector<std::int32_t>& bound,
                      std::vector<std::uint8_t>& exact) {
  const std::size_t first_joined = std::max<std::size_t>(first_new, 1);
  if (chars.size() <= first_joined) return;
  constexpr std::int32_t kGapInsteadOfConsecutive =
      search::FuzzyMatcher::kGapStart - search::FuzzyMatcher::kConsecutive;
  const auto transitions = static_cast<std::int32_t>(chars.size() - first_joined);
  for (std::int32_t& item_bound : bound) item_bound += kGapInsteadOfConsecutive * transitions;
  for (std::size_t i = first_joined; i < chars.size(); ++i) {
    const PairMatches* pair = prepared.pair(chars[i - 1].folded, chars[i].folded);
    if (pair == nullptr) continue;
    if (chars.size() > 2) {
      for (const std::uint32_t place : pair->places) bound[place] -= kGapInsteadOfConsecutive;
      continue;
    }
    const std::size_t case_index =
        search::PreparedChoice::PairScores::case_index(chars[0].as_capital, chars[1].as_capital);
    for (std::size_t at = 0; at < pair->places.size(); ++at) {
      const std::uint32_t place = pair->places[at];
      const std::int32_t consecutive = pair->scores[at][case_index];
      if (consecutive >= bound[place]) {
        bound[place] = consecutive;
        exact[place] = 1;
      }
    }
  }
}

// The characters of `chars` that `shorter` left bounds for: its pattern when
// that starts `chars` and is at least two characters long (a shorter one has
// no bounds of its own), and none otherwise. A two-character pattern's bounds
// are rebuilt from the pairs' scores, which are tighter than any sum.
std::size_t bounded_already(const QueryMatches* shorter,
                            const std::vector<search::PatternChar>& chars) {
  if (shorter == nullptr || shorter->bounds.empty() || chars.size() < 3) return 0;
  const std::vector<search::PatternChar>& pattern = shorter->pattern;
  if (pattern.size() < 2 || pattern.size() > chars.size()) return 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i].folded != chars[i].folded || pattern[i].as_capital != chars[i].as_capital) {
      return 0;
    }
  }
  return pattern.size();
}

// Visits the items that hold every character of the pattern, those with the
// highest bound first, until the bound of the rest is below the lowest score
// still kept: none of them can be kept, and each is passed on as one the
// pattern may match. An item's bound is the first character's prepared
// one-character score, and each later character's best later score with a
// consecutive bonus, tightened as above: no alignment of any of its names
// scores more. Where `shorter`, the query this one extends, left bounds for
// the pattern's first characters, only the later characters are added to
// them. `next` receives the candidates, the pattern and the bounds.
template <class Visit>
void visit_by_bound(const PreparedIndex& prepared, const QueryMatches* shorter,
                    const Candidates* from, const Seeds& seeds,
                    const std::vector<search::PatternChar>& chars, FirstByScore& first,
                    Visit& visit, QueryMatches& next) {
  const std::size_t first_new = bounded_already(shorter, chars);
  std::vector<std::int32_t> bound;
  if (first_new > 0) {
    bound = shorter->bounds;
  } else {
    bound.assign(prepared.size(), 0);
  }
  // Characters of the pattern held; bytes, so that it and the bounds stay in
  // the first-level cache while the characters' lists update them at random.
  static_assert(kMaxBoundedChars <= UINT8_MAX);
  std::vector<std::uint8_t> held(prepared.size(), 0);
  for (std::size_t i = first_new; i < chars.size(); ++i) {
    const OneCharMatches* matches = prepared.one_char(chars[i].folded);
    if (matches == nullptr) return;  // no item holds it
    const bool first_char = i == 0;
    const std::int32_t consecutive = first_char ? 0 : search::FuzzyMatcher::kConsecutive;
    const auto& scores =
        first_char ? (chars[i].as_capital ? matches->as_capital : matches->as_folded)
                   : (chars[i].as_capital ? matches->later_as_capital : matches->later_as_folded);
    // A character the pattern repeats is held again only where one name has
    // it that often.
    const auto earlier = static_cast<std::size_t>(
        std::count_if(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(i),
                      [&](const search::PatternChar& c) { return c.folded == chars[i].folded; }));
    if (earlier == 0) {  // the usual case, kept free of the count's test
      for (const OneCharMatches::Scored& match : scores) {
        bound[match.place] += match.score + consecutive;
        ++held[match.place];
      }
      continue;
    }
    for (std::size_t at = 0; at < scores.size(); ++at) {  // in index order, as the counts
      if (matches->most_in_one_name[at] <= earlier) continue;
      bound[scores[at].place] += scores[at].score + consecutive;
      ++held[scores[at].place];
    }
  }
  std::vector<std::uint8_t> exact(chars.size() == 2 ? prepared.size() : 0, 0);
  tighten_by_pairs(prepared, chars, first_new, bound, exact);
  std::vector<std::uint32_t> holding;  // in index order
  const std::size_t new_chars = chars.size() - first_new;
  auto consider = [&](std::uint32_t place) {
    if (held[place] == new_chars) holding.push_back(place);
  };
  if (from != nullptr) {
    for (const std::uint32_t place : *from) consider(place);
  } else {
    for (std::uint32_t place = 0; place < prepared.size(); ++place) consider(place);
  }
  if (holding.empty()) return;

  // Highest bound first, by counting: bounds lie in a narrow range.
  const auto [low, high] =
      std::minmax_element(holding.begin(), holding.end(),
                          [&](std::uint32_t a, std::uint32_t b) { return bound[a] < bound[b]; });
  const std::int32_t highest = bound[*high];
  std::vector<std::uint32_t> starts(static_cast<std::size_t>(highest - bound[*low]) + 2, 0);
  for (const std::uint32_t place : holding) ++starts[highest - bound[place] + 1];
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  std::vector<std::uint32_t> by_bound(holding.size());
  for (const std::uint32_t place : holding) by_bound[starts[highest - bound[place]]++] = place;

  // Every item held is passed on but those scored and found not to match.
  enum class Scored : std::uint8_t { No, MayMatch, Missed };
  std::vector<Scored> scored(prepared.size(), Scored::No);
  for (const auto& [place, may_match] : seeds) {
    scored[place] = may_match ? Scored::MayMatch : Scored::Missed;
  }
  for (const std::uint32_t place : by_bound) {
    const auto floor = first.floor();
    if (floor && bound[place] < *floor) break;  // and so are all after it
    if (scored[place] != Scored::No) continue;  // offered already
    if (!exact.empty() && exact[place] && searched_exactly(prepared.names(place))) {
      first.offer(bound[place], place);
      continue;
    }
    // Tied with the floor, the item may lose on frecency or index order
    // whatever it scores.
    if (!first.may_keep(bound[place], place)) continue;
    // The item's bound reached the floor: bounding each of its one or two
    // names again costs more than it saves.
    scored[place] = visit(place, false) ? Scored::MayMatch : Scored::Missed;
  }
  next.may_match.reserve(holding.size());
  for (const std::uint32_t place : holding) {
    if (scored[place] != Scored::Missed) next.may_match.push_back(place);
  }
  next.pattern = chars;
  next.bounds = std::move(bound);
}

}  // namespace

std::optional<std::int64_t> bounded_best_score(search::FuzzyMatcher& matcher,
                                               std::span<const search::PreparedChoice> names,
                                               std::string_view query, const FirstByScore* first,
                                               std::uint32_t place, bool& unscored) {
  std::optional<std::int64_t> best;
  for (const search::PreparedChoice& name : names) {
    // The bound costs about as much as a miss, so it is taken only once
    // there is a floor to compare it with.
    if (first != nullptr && first->floor()) {
      const auto bound = matcher.score_bound(name, query);
      if (!bound) continue;
      if (!first->may_keep(*bound, place)) {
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

bool FirstByScore::may_keep(std::int64_t bound, std::uint32_t place) const {
  if (limit_ == 0) return false;
  if (kept_.size() < limit_) return true;
  const Kept& worst = kept_.front();
  if (bound != worst.score) return bound > worst.score;
  if (search::frecency_bound(items_[place]) < worst.frecency) return false;
  return ranks_before({bound, search::frecency(items_[place], now_), place}, worst);
}

void FirstByScore::offer(std::int64_t score, std::uint32_t place) {
  if (!may_keep(score, place)) return;
  const Kept entry{score, search::frecency(items_[place], now_), place};
  if (kept_.size() == limit_) {
    std::pop_heap(kept_.begin(), kept_.end(), ranks_before);
    kept_.back() = entry;
  } else {
    kept_.push_back(entry);
  }
  std::push_heap(kept_.begin(), kept_.end(), ranks_before);
}

std::vector<std::uint32_t> FirstByScore::places() const {
  std::vector<std::uint32_t> places;
  places.reserve(kept_.size());
  for (const Kept& entry : kept_) places.push_back(entry.place);
  return places;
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

FirstByFrecency::FirstByFrecency(const ItemList& items, search::WallSeconds now, std::size_t limit)
    : items_(items), now_(now), limit_(limit) {
  kept_.reserve(limit + 1);
}

// Frecency descending (incomparable as equal), name, index order.
bool FirstByFrecency::ranks_before(const Kept& a, const Kept& b) const {
  if (a.frecency > b.frecency) return true;
  if (a.frecency < b.frecency) return false;
  if (const int c = items_[a.place].name().compare(items_[b.place].name()); c != 0) return c < 0;
  return a.place < b.place;
}

void FirstByFrecency::keep(const Kept& entry, bool full) {
  auto worse_first = [this](const Kept& a, const Kept& b) { return ranks_before(a, b); };
  if (full) {
    std::pop_heap(kept_.begin(), kept_.end(), worse_first);
    kept_.back() = entry;
  } else {
    kept_.push_back(entry);
  }
  std::push_heap(kept_.begin(), kept_.end(), worse_first);
}

std::vector<search::ItemRef> FirstByFrecency::take() {
  std::sort_heap(kept_.begin(), kept_.end(),
                 [this](const Kept& a, const Kept& b) { return ranks_before(a, b); });
  std::vector<search::ItemRef> first;
  first.reserve(kept_.size());
  for (const Kept& entry : kept_) first.emplace_back(items_[entry.place]);
  kept_.clear();
  return first;
}

std::vector<ScoredItem> best_matches(const ItemList& items, const PreparedIndex& prepared,
                                     const QueryMatches* from, std::string_view query,
                                     search::WallSeconds now, std::size_t limit,
                                     search::FuzzyMatcher& matcher, QueryMatches& next) {
  FirstByScore first(items, now, limit);
  next = QueryMatches{};
  if (limit == 0) return {};
  auto finish = [&] {
    next.first = first.places();
    return first.take();
  };
  const std::vector<search::PatternChar> chars = search::FuzzyMatcher::pattern_chars(query);
  if (chars.size() == 1) {
    best_one_char_matches(prepared, chars.front(), first, next.may_match);
    return finish();
  }
  // Without `bounded`, every name is scored exactly, and the score is kept
  // as the item's bound for a longer query.
  std::vector<std::pair<std::uint32_t, std::int32_t>> scored_exactly;
  auto visit = [&](std::uint32_t place, bool bounded) {
    bool unscored = false;
    const auto score = bounded_best_score(matcher, prepared.names(place), query,
                                          bounded ? &first : nullptr, place, unscored);
    if (score) {
      first.offer(*score, place);
      if (!bounded) scored_exactly.emplace_back(place, static_cast<std::int32_t>(*score));
    }
    return score || unscored;
  };
  // The earlier query's first rows come first: the floor they set spares
  // most of the others an exact score.
  Seeds seeds;
  if (from != nullptr) {
    for (const std::uint32_t place : from->first) seeds.emplace_back(place, visit(place, false));
    std::sort(seeds.begin(), seeds.end());
  }
  const Candidates* may_match = from != nullptr ? &from->may_match : nullptr;
  const std::size_t visits = may_match != nullptr ? may_match->size() : prepared.size();
  if (visits >= kVisitsByBoundFrom && chars.size() <= kMaxBoundedChars) {
    visit_by_bound(prepared, from, may_match, seeds, chars, first, visit, next);
    if (!next.bounds.empty()) {
      for (const auto& [place, score] : scored_exactly) next.bounds[place] = score;
    }
    return finish();
  }
  next.may_match.reserve(visits);
  auto seed = seeds.begin();
  auto visit_and_keep = [&](std::uint32_t place) {
    while (seed != seeds.end() && seed->first < place) ++seed;
    const bool seeded = seed != seeds.end() && seed->first == place;
    if (seeded ? seed->second : visit(place, true)) next.may_match.push_back(place);
  };
  if (may_match != nullptr) {
    for (const std::uint32_t place : *may_match) visit_and_keep(place);
  } else {
    for (std::uint32_t place = 0; place < prepared.size(); ++place) visit_and_keep(place);
  }
  return finish();
}

std::vector<search::ItemRef> first_by_frecency(const ItemList& items, const PreparedIndex& prepared,
                                               const FavoriteSet& favorites,
                                               search::WallSeconds now, std::size_t limit) {
  if (!prepared.ids_unique() || favorites.size() > items.size()) {
    std::vector<search::ItemRef> refs(items.begin(), items.end());
    keep_first_by_frecency(refs, &favorites, now, limit);
    return refs;
  }
  struct Chosen {
    std::uint32_t place;
    bool favourite;
    float frecency;
  };
  std::vector<Chosen> chosen;
  std::vector<bool> taken(items.size(), false);
  for (const std::string& id : favorites) {
    const auto found = prepared.ids().find(id);
    if (found == prepared.ids().end()) continue;
    const auto place = static_cast<std::uint32_t>(found->second);
    taken[place] = true;
    chosen.push_back({place, true, search::frecency(items[place], now)});
  }
  for (std::uint32_t place = 0; place < items.size(); ++place) {
    if (taken[place] || items[place].usage_count() == 0) continue;
    const float frecency = search::frecency(items[place], now);
    if (frecency == 0.0f) continue;  // it ranks among the unused
    taken[place] = true;
    chosen.push_back({place, false, frecency});
  }
  // The rest tie on everything but the name and the index order.
  std::size_t others = 0;
  for (const std::uint32_t place : prepared.by_name()) {
    if (others == limit) break;
    if (taken[place]) continue;
    chosen.push_back({place, false, 0.0f});
    ++others;
  }
  const std::size_t kept = std::min(limit, chosen.size());
  std::partial_sort(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(kept),
                    chosen.end(), [&](const Chosen& a, const Chosen& b) {
                      if (a.favourite != b.favourite) return a.favourite;
                      if (a.frecency > b.frecency) return true;
                      if (a.frecency < b.frecency) return false;
                      if (const int c = items[a.place].name().compare(items[b.place].name());
                          c != 0) {
                        return c < 0;
                      }
                      return a.place < b.place;
                    });
  std::vector<search::ItemRef> first;
  first.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) first.emplace_back(items[chosen[i].place]);
  return first;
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
