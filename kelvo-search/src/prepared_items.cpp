#include "kelvo/search/prepared_items.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "byte_mask.h"
#include "kelvo/search/text.h"
#include "rank_order.h"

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
    if (item.subtitle || !item.keywords.empty()) {
      assign_secondary_text(item.subtitle, item.keywords, secondary);
      s.secondary = append(text, secondary);
    }
    spans.push_back(s);
  }
  text_.assign(text.begin(), text.end());
  auto view = [this](Span s) { return std::string_view(text_.data() + s.begin, s.size); };
  items_.reserve(spans.size());
  for (const Spans& s : spans) {
    Item item;
    item.id = view(s.id);
    item.texts.title = view(s.title);
    item.texts.title_lower = view(s.title_lower);
    item.texts.title_bytes = byte_mask(item.texts.title);
    if (s.secondary) {
      item.texts.secondary = view(*s.secondary);
      item.texts.secondary_bytes = byte_mask(*item.texts.secondary);
    }
    items_.push_back(item);
  }
  by_title_.resize(items_.size());
  std::iota(by_title_.begin(), by_title_.end(), std::uint32_t{0});
  std::stable_sort(by_title_.begin(), by_title_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return items_[a].texts.title_lower < items_[b].texts.title_lower;
  });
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

std::vector<std::string> rank_ids(std::string_view query, const PreparedItems& items) {
  std::vector<std::string> ids;
  Classifier classifier(query);
  if (classifier.query_is_blank()) {
    ids.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) ids.emplace_back(items.id(i));
    return ids;
  }
  // One integer per kept item orders it completely: tier and score first,
  // then the title place, which also keeps equal titles in input order.
  std::vector<std::uint64_t> keys;
  keys.reserve(items.size());
  std::vector<RankedItem> fallback;  // only when a score does not fit the integer
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto [tier, score] = classifier.tier_and_score(items.texts(i));
    if (tier == Tier::FrecencyOnly) continue;
    const std::uint32_t place = items.title_place(i);
    if (const auto key = pack_rank_key(tier, score, place); key && fallback.empty()) {
      keys.push_back(*key);
      continue;
    }
    if (fallback.empty()) {
      for (std::uint64_t key : keys) fallback.push_back(unpack_rank_key(key));
    }
    fallback.push_back({tier, score, place});
  }
  if (fallback.empty()) {
    std::sort(keys.begin(), keys.end());
    ids.reserve(keys.size());
    for (std::uint64_t key : keys) ids.emplace_back(items.id(items.at_title_place(rank_key_place(key))));
  } else {
    std::sort(fallback.begin(), fallback.end());
    ids.reserve(fallback.size());
    for (const RankedItem& r : fallback) ids.emplace_back(items.id(items.at_title_place(r.place)));
  }
  return ids;
}

}  // namespace kelvo::search
