/*
 * Turns a batch of rank inputs into one shared text buffer with views, byte masks and title
 * places, then answers queries over it. The constructor does the work that doesn't depend on a
 * query; classify_many and rank_ids build one Classifier per query and run it over the stored
 * texts. rank_ids drops FrecencyOnly items, tracks the score range of the rest and hands both to
 * rank_order, which leans on the title places computed at construction.
 */
#include "prepared_items.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>

#include "byte_mask.h"
#include "kelvo/search/text.h"

namespace kelvo::search {

namespace {

struct Span {
  std::size_t begin = 0;
  std::size_t size = 0;
};

Span append(std::string& out, std::string_view text) {
  const std::size_t begin = out.size();
  out.append(text);
  return {begin, text.size()};
}

struct Classified {
  Tier tier;
  std::int64_t score;
};

// Tier ascending, then score descending, then title place: the kept items
// fall into one group per (tier, score) pair, filled in title-place order,
// which leaves each group in its final order without comparing anything.
// Scores spread too far for a table of groups are compared instead.
std::vector<std::uint32_t> rank_order(const PreparedItems& items,
                                      const std::vector<Classified>& classified, std::int64_t low,
                                      std::int64_t high) {
  constexpr std::int64_t kMaxScoreSpread = std::int64_t{1} << 12;
  constexpr auto kFirstTier = ordinal(Tier::ExactTitle);
  // FrecencyOnly itself gets no groups, so the table covers the ordinals from ExactTitle up to the
  // one before it.
  constexpr std::size_t kTiers = ordinal(Tier::FrecencyOnly) - kFirstTier;
  std::vector<std::uint32_t> order;
  // Below the limit a tier has at most 4096 groups, which bounds the table whatever the number of
  // items. The caller must pass low <= high, taken over the kept items.
  if (high - low >= kMaxScoreSpread) {
    for (std::uint32_t i = 0; i < classified.size(); ++i) {
      if (classified[i].tier != Tier::FrecencyOnly) order.push_back(i);
    }
    // An unstable sort is enough: title places are unique, so no two items compare equal.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const Classified& x = classified[a];
      const Classified& y = classified[b];
      if (x.tier != y.tier) return x.tier < y.tier;
      if (x.score != y.score) return x.score > y.score;
      return items.title_place(a) < items.title_place(b);
    });
    return order;
  }
  const auto spread = static_cast<std::size_t>(high - low) + 1;
  auto group = [&](const Classified& c) {
    // With low 7 and high 10 the spread is 4: score 10 lands at offset 0 of its tier, score 7 at
    // offset 3, and the next tier begins at 4.
    return (ordinal(c.tier) - kFirstTier) * spread + static_cast<std::size_t>(high - c.score);
  };
  std::vector<std::uint32_t> next(kTiers * spread + 1, 0);  // group starts, then fill points
  for (const Classified& c : classified) {
    // Counting one slot to the right makes the running sum below leave each group's start in its
    // own slot and the number of kept items in the last.
    if (c.tier != Tier::FrecencyOnly) ++next[group(c) + 1];
  }
  for (std::size_t g = 1; g < next.size(); ++g) next[g] += next[g - 1];
  order.resize(next.back());
  for (std::uint32_t place = 0; place < classified.size(); ++place) {
    const auto i = static_cast<std::uint32_t>(items.at_title_place(place));
    if (classified[i].tier != Tier::FrecencyOnly) order[next[group(classified[i])]++] = i;
  }
  return order;
}

}  // namespace

PreparedItems::PreparedItems(std::span<const RankInput> items) {
  // Texts are gathered first and viewed once the buffer no longer moves.
  struct Spans {
    Span id, title, title_lower;
    std::optional<Span> secondary;
  };
  std::vector<Spans> spans;
  spans.reserve(items.size());
  std::string text;
  std::string secondary;
  for (const RankInput& item : items) {
    Spans s;
    s.id = append(text, item.id);
    s.title = append(text, item.title);
    s.title_lower.begin = text.size();
    append_lower(item.title, text);
    s.title_lower.size = text.size() - s.title_lower.begin;
    // A subtitle that is present but empty still gives the item a secondary text.
    if (item.subtitle || !item.keywords.empty()) {
      assign_secondary_text(item.subtitle, item.keywords, secondary);
      s.secondary = append(text, secondary);
    }
    spans.push_back(s);
  }
  // Moving a vector hands over its heap buffer, so the views survive a move of PreparedItems; a
  // std::string may keep short text inside itself, and its views would then dangle.
  text_.assign(text.begin(), text.end());
  auto view = [this](Span s) { return std::string_view(text_.data() + s.begin, s.size); };
  // Reserved in full first, so that the choices never move once pointed at.
  choices_.reserve(std::transform_reduce(spans.begin(), spans.end(), std::size_t{0}, std::plus<>(),
                                         [](const Spans& s) { return s.secondary ? 2 : 1; }));
  items_.reserve(spans.size());
  for (const Spans& s : spans) {
    Item item;
    item.id = view(s.id);
    item.texts.title = view(s.title);
    item.texts.title_lower = view(s.title_lower);
    item.texts.title_bytes = byte_mask(item.texts.title);
    item.texts.title_choice = &choices_.emplace_back(item.texts.title);
    if (s.secondary) {
      item.texts.secondary = view(*s.secondary);
      item.texts.secondary_bytes = byte_mask(*item.texts.secondary);
      item.texts.secondary_choice = &choices_.emplace_back(*item.texts.secondary);
    }
    items_.push_back(item);
  }
  by_title_.resize(items_.size());
  std::iota(by_title_.begin(), by_title_.end(), std::uint32_t{0});
  std::stable_sort(by_title_.begin(), by_title_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return items_[a].texts.title_lower < items_[b].texts.title_lower;
  });
  // The inverse of by_title_: for the titles "b", "a" it holds {1, 0}, so item 1 gets place 0 and
  // item 0 gets place 1.
  for (std::uint32_t place = 0; place < by_title_.size(); ++place) {
    items_[by_title_[place]].title_place = place;
  }
}

std::vector<TierResult> classify_many(std::string_view query, const PreparedItems& items) {
  std::vector<TierResult> results;
  results.reserve(items.size());
  Classifier classifier(query);
  for (std::size_t i = 0; i < items.size(); ++i) {
    results.push_back({std::string(items.id(i)), classifier.tier(items.texts(i))});
  }
  return results;
}

// A blank query keeps every item, in input order; any other drops the FrecencyOnly ones.
std::vector<std::string> rank_ids(std::string_view query, const PreparedItems& items) {
  std::vector<std::string> ids;
  Classifier classifier(query);
  if (classifier.query_is_blank()) {
    ids.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) ids.emplace_back(items.id(i));
    return ids;
  }
  std::vector<Classified> classified(items.size());
  // The bounds start crossed, so low > high afterwards means that no item was kept. In that case
  // rank_order must not run: its high - low would overflow.
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  std::int64_t high = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto [tier, score] = classifier.tier_and_score(items.texts(i));
    classified[i] = {tier, score};
    if (tier == Tier::FrecencyOnly) continue;
    low = std::min(low, score);
    high = std::max(high, score);
  }
  const std::vector<std::uint32_t> order =
      low > high ? std::vector<std::uint32_t>{} : rank_order(items, classified, low, high);
  ids.reserve(order.size());
  for (std::uint32_t i : order) ids.emplace_back(items.id(i));
  return ids;
}

}  // namespace kelvo::search
