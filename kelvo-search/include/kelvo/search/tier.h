#pragma once
// How well one item answers a query: a tier (lower is better) and, within the
// fuzzy tiers, the matcher's score.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/search/fuzzy_matcher.h"

namespace kelvo::search {

enum class Tier : std::uint8_t {
  Pinned = 0,
  ExactTitle = 1,
  TitlePrefix = 2,
  FuzzyTitle = 3,
  FuzzySecondary = 4,
  Files = 5,
  FrecencyOnly = 6,
};

std::string_view to_string(Tier tier);
constexpr std::uint8_t ordinal(Tier tier) { return static_cast<std::uint8_t>(tier); }

// Plain record; each user sorts it with its own comparison.
struct RankKey {
  std::uint8_t tier = ordinal(Tier::FrecencyOnly);
  std::int64_t score = 0;  // the matcher's score in tiers 3 and 4, else 0
  float frecency = 0.0f;   // the caller's value, unchanged
  std::string title_lower;
};

struct ClassifyItem {
  std::string_view title;
  std::optional<std::string_view> subtitle;
  std::span<const std::string> keywords;
};

// An item's texts prepared once for many queries (see PreparedItems): the
// lower-cased title, the secondary text, for each a mask of the kinds of byte
// it holds (which rules the matcher out without running it), and each
// prepared for the matcher.
struct PreparedTexts {
  std::string_view title;
  std::string_view title_lower;
  std::optional<std::string_view> secondary;
  std::uint64_t title_bytes = ~std::uint64_t{0};
  std::uint64_t secondary_bytes = ~std::uint64_t{0};
  const PreparedChoice* title_choice = nullptr;
  const PreparedChoice* secondary_choice = nullptr;
};

// Classifies many items against one query: the query is prepared once and one
// matcher serves every item. The query must outlive it; not shared between
// threads.
class Classifier {
 public:
  explicit Classifier(std::string_view query);

  RankKey classify(const ClassifyItem& item, float frecency, bool pinned);
  // The same tier and score for an item that is not pinned, without building
  // the lower-cased title: what bulk classification and id ranking need.
  std::pair<Tier, std::int64_t> tier_and_score(const ClassifyItem& item);
  std::pair<Tier, std::int64_t> tier_and_score(const PreparedTexts& item);
  // The tier alone, which needs only whether the matcher matches, not its score.
  Tier tier(const ClassifyItem& item);
  Tier tier(const PreparedTexts& item);
  bool query_is_blank() const { return blank_; }

  const FuzzyMatcher& matcher() const { return matcher_; }

 private:
  enum class Need { Tier, Score };
  std::pair<Tier, std::int64_t> tier_and_score(Need need, const ClassifyItem& item,
                                               const std::string* title_lower);
  std::pair<Tier, std::int64_t> tier_and_score(Need need, const PreparedTexts& item);
  // The matcher's answer, or only whether it matches; ruled out at once when
  // the text lacks a kind of byte the query has.
  std::optional<std::int64_t> fuzzy(Need need, std::string_view text, std::uint64_t text_bytes,
                                    const PreparedChoice* prepared = nullptr);
  std::optional<Tier> literal_tier(std::string_view title, const std::string* title_lower) const;

  std::string_view query_;
  std::string query_lower_;
  bool blank_;
  std::uint64_t query_bytes_;
  FuzzyMatcher matcher_;
  std::string secondary_;
};

// The secondary text of an item that has a subtitle or keywords, into `out`
// (replacing its contents).
void assign_secondary_text(std::optional<std::string_view> subtitle,
                           std::span<const std::string> keywords, std::string& out);

RankKey classify(std::string_view query, std::string_view title,
                 std::optional<std::string_view> subtitle, std::span<const std::string> keywords,
                 float frecency, bool pinned);

}  // namespace kelvo::search
