#include "kelvo/search/tier.h"

#include "kelvo/search/text.h"

namespace kelvo::search {

std::string_view to_string(Tier tier) {
  switch (tier) {
    case Tier::Pinned: return "pinned";
    case Tier::ExactTitle: return "exact_title";
    case Tier::TitlePrefix: return "title_prefix";
    case Tier::FuzzyTitle: return "fuzzy_title";
    case Tier::FuzzySecondary: return "fuzzy_secondary";
    case Tier::Files: return "files";
    case Tier::FrecencyOnly: return "frecency_only";
  }
  return "frecency_only";
}

Classifier::Classifier(std::string_view query)
    : query_(query),
      query_lower_(to_lower(query)),
      blank_(is_blank(query)) {}

std::optional<Tier> Classifier::literal_tier(std::string_view title,
                                             const std::string* title_lower) const {
  if (title_lower != nullptr) {
    if (*title_lower == query_lower_) return Tier::ExactTitle;
    if (title_lower->starts_with(query_lower_)) return Tier::TitlePrefix;
    return std::nullopt;
  }
  switch (match_lowered_prefix(title, query_lower_)) {
    case PrefixMatch::Equal: return Tier::ExactTitle;
    case PrefixMatch::Prefix: return Tier::TitlePrefix;
    case PrefixMatch::None: return std::nullopt;
  }
  return std::nullopt;
}

std::pair<Tier, std::int64_t> Classifier::tier_and_score(const ClassifyItem& item) {
  return tier_and_score(item, nullptr);
}

std::pair<Tier, std::int64_t> Classifier::tier_and_score(const ClassifyItem& item,
                                                         const std::string* title_lower) {
  if (blank_) return {Tier::FrecencyOnly, 0};
  if (auto tier = literal_tier(item.title, title_lower)) return {*tier, 0};
  if (auto score = matcher_.fuzzy_match(item.title, query_)) return {Tier::FuzzyTitle, *score};
  if (!item.subtitle && item.keywords.empty()) return {Tier::FrecencyOnly, 0};

  // Subtitle (even an empty one) and keywords, one space between neighbours.
  secondary_.clear();
  bool first_part = true;
  auto append_part = [&](std::string_view part) {
    if (!first_part) secondary_.push_back(' ');
    secondary_.append(part);
    first_part = false;
  };
  if (item.subtitle) append_part(*item.subtitle);
  for (const std::string& keyword : item.keywords) append_part(keyword);
  if (auto score = matcher_.fuzzy_match(secondary_, query_)) return {Tier::FuzzySecondary, *score};
  return {Tier::FrecencyOnly, 0};
}

RankKey Classifier::classify(const ClassifyItem& item, float frecency, bool pinned) {
  RankKey key;
  key.frecency = frecency;
  key.title_lower = to_lower(item.title);
  const auto [tier, score] = pinned ? std::pair{Tier::Pinned, std::int64_t{0}} : tier_and_score(item, &key.title_lower);
  key.tier = ordinal(tier);
  key.score = score;
  return key;
}

RankKey classify(std::string_view query, std::string_view title,
                 std::optional<std::string_view> subtitle, std::span<const std::string> keywords,
                 float frecency, bool pinned) {
  return Classifier(query).classify({title, subtitle, keywords}, frecency, pinned);
}

}  // namespace kelvo::search
