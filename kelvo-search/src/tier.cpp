/*
 * Places an item in a tier for one query by trying tests in a fixed order, the first hit winning:
 * blank query, literal match on the title, fuzzy match on the title, fuzzy match on subtitle and
 * keywords. Raw items have their secondary text built on the way, while prepared ones bring a
 * lowered title, byte masks and optional matcher choices. The public forms of tier and
 * tier_and_score share these paths and differ in whether a real score is computed. classify puts
 * pinned items ahead of the tests and packs the result into a RankKey.
 */
#include "kelvo/search/tier.h"

#include "kelvo/search/text.h"

#include "byte_mask.h"

namespace kelvo::search {

std::string_view to_string(Tier tier) {
  switch (tier) {
    case Tier::Pinned:
      return "pinned";
    case Tier::ExactTitle:
      return "exact_title";
    case Tier::TitlePrefix:
      return "title_prefix";
    case Tier::FuzzyTitle:
      return "fuzzy_title";
    case Tier::FuzzySecondary:
      return "fuzzy_secondary";
    case Tier::Files:
      return "files";
    case Tier::FrecencyOnly:
      return "frecency_only";
  }
  return "frecency_only";
}

// The lowered query serves the literal tiers, while the fuzzy matcher gets the query as given. All
// of this is worked out once and reused for each item.
Classifier::Classifier(std::string_view query)
    : query_(query),
      query_lower_(to_lower(query)),
      blank_(is_blank(query)),
      query_bytes_(byte_mask(query)) {}

std::optional<Tier> Classifier::literal_tier(std::string_view title,
                                             const std::string* title_lower) const {
  // A given title_lower must be the to_lower form of title, or the two branches would disagree.
  // Equality is tested first because an equal title also starts with the query.
  if (title_lower != nullptr) {
    if (*title_lower == query_lower_) return Tier::ExactTitle;
    if (title_lower->starts_with(query_lower_)) return Tier::TitlePrefix;
    return std::nullopt;
  }
  switch (match_lowered_prefix(title, query_lower_)) {
    case PrefixMatch::Equal:
      return Tier::ExactTitle;
    case PrefixMatch::Prefix:
      return Tier::TitlePrefix;
    case PrefixMatch::None:
      return std::nullopt;
  }
  return std::nullopt;
}

std::pair<Tier, std::int64_t> Classifier::tier_and_score(const ClassifyItem& item) {
  return tier_and_score(Need::Score, item, nullptr);
}

std::pair<Tier, std::int64_t> Classifier::tier_and_score(const PreparedTexts& item) {
  return tier_and_score(Need::Score, item);
}

Tier Classifier::tier(const ClassifyItem& item) {
  return tier_and_score(Need::Tier, item, nullptr).first;
}

Tier Classifier::tier(const PreparedTexts& item) { return tier_and_score(Need::Tier, item).first; }

std::optional<std::int64_t> Classifier::fuzzy(Need need, std::string_view text,
                                              std::uint64_t text_bytes,
                                              const PreparedChoice* prepared) {
  if (!may_contain(text_bytes, query_bytes_)) return std::nullopt;
  if (need == Need::Score) {
    return prepared != nullptr ? matcher_.fuzzy_match(*prepared, query_)
                               : matcher_.fuzzy_match(text, query_);
  }
  const bool matches =
      prepared != nullptr ? matcher_.is_match(*prepared, query_) : matcher_.is_match(text, query_);
  // The 0 only says that the text matched; tier() drops it. No match is nullopt, so callers must
  // test the optional and not the number.
  return matches ? std::optional<std::int64_t>(0) : std::nullopt;
}

std::pair<Tier, std::int64_t> Classifier::tier_and_score(Need need, const ClassifyItem& item,
                                                         const std::string* title_lower) {
  if (blank_) return {Tier::FrecencyOnly, 0};
  if (auto tier = literal_tier(item.title, title_lower)) return {*tier, 0};
  // No mask is computed for raw texts, so all bits set is passed in its place.
  constexpr auto kAnyBytes = ~std::uint64_t{0};
  if (auto score = fuzzy(need, item.title, kAnyBytes)) return {Tier::FuzzyTitle, *score};
  if (!item.subtitle && item.keywords.empty()) return {Tier::FrecencyOnly, 0};
  // secondary_ is a buffer overwritten for each item that gets this far, so calls on one
  // Classifier must not overlap.
  assign_secondary_text(item.subtitle, item.keywords, secondary_);
  if (auto score = fuzzy(need, secondary_, kAnyBytes)) return {Tier::FuzzySecondary, *score};
  return {Tier::FrecencyOnly, 0};
}

std::pair<Tier, std::int64_t> Classifier::tier_and_score(Need need, const PreparedTexts& item) {
  // Must stay ahead of the title test: an empty query counts as blank, so query_lower_ has a first
  // byte to read below.
  if (blank_) return {Tier::FrecencyOnly, 0};
  // The first byte settles most items without a call to compare the rest.
  if (!item.title_lower.empty() && item.title_lower[0] == query_lower_[0] &&
      item.title_lower.starts_with(query_lower_)) {
    // The prefix is already confirmed, so equal sizes mean equal texts.
    return {item.title_lower.size() == query_lower_.size() ? Tier::ExactTitle : Tier::TitlePrefix,
            0};
  }
  if (auto score = fuzzy(need, item.title, item.title_bytes, item.title_choice)) {
    return {Tier::FuzzyTitle, *score};
  }
  if (!item.secondary) return {Tier::FrecencyOnly, 0};
  if (auto score = fuzzy(need, *item.secondary, item.secondary_bytes, item.secondary_choice)) {
    return {Tier::FuzzySecondary, *score};
  }
  return {Tier::FrecencyOnly, 0};
}

void assign_secondary_text(std::optional<std::string_view> subtitle,
                           std::span<const std::string> keywords, std::string& out) {
  // Subtitle (even an empty one) and keywords, one space between neighbours.
  out.clear();
  // A flag and not out.empty(), because an empty subtitle is still a part: "" with the keywords
  // "a" and "b" gives " a b".
  bool first_part = true;
  auto append_part = [&](std::string_view part) {
    if (!first_part) out.push_back(' ');
    out.append(part);
    first_part = false;
  };
  if (subtitle) append_part(*subtitle);
  for (const std::string& keyword : keywords) append_part(keyword);
}

RankKey Classifier::classify(const ClassifyItem& item, float frecency, bool pinned) {
  RankKey key;
  key.frecency = frecency;
  // Filled for pinned items too, and handed to the literal test so that the title is lowered only
  // once.
  key.title_lower = to_lower(item.title);
  const auto [tier, score] = pinned ? std::pair{Tier::Pinned, std::int64_t{0}}
                                    : tier_and_score(Need::Score, item, &key.title_lower);
  key.tier = ordinal(tier);
  key.score = score;
  return key;
}

RankKey classify(std::string_view query, std::string_view title,
                 std::optional<std::string_view> subtitle, std::span<const std::string> keywords,
                 float frecency, bool pinned) {
  // Prepares the query anew on each call; to rank many items under one query, keep a Classifier
  // instead.
  return Classifier(query).classify({title, subtitle, keywords}, frecency, pinned);
}

}  // namespace kelvo::search
