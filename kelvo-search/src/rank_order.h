#pragma once
// The order of rank_ids for prepared items: tier ascending, score descending,
// then the item's place in title order. Most keys fit one integer, which sorts
// several times faster than a record; the record form is for the rest.

#include <cstdint>
#include <optional>

#include "kelvo/search/tier.h"

namespace kelvo::search {

struct RankedItem {
  Tier tier;
  std::int64_t score;
  std::uint32_t place;

  bool operator<(const RankedItem& other) const {
    if (tier != other.tier) return tier < other.tier;
    if (score != other.score) return score > other.score;
    return place < other.place;
  }
};

namespace rank_key_detail {
inline constexpr int kScoreBits = 29;
inline constexpr std::int64_t kScoreLimit = std::int64_t{1} << (kScoreBits - 1);
inline constexpr std::uint64_t kScoreMask = (std::uint64_t{1} << kScoreBits) - 1;
}  // namespace rank_key_detail

// Tier in the top 3 bits, the score inverted in the next 29, the place in the low 32.
inline std::optional<std::uint64_t> pack_rank_key(Tier tier, std::int64_t score,
                                                  std::uint32_t place) {
  using namespace rank_key_detail;
  if (score < -kScoreLimit || score >= kScoreLimit) return std::nullopt;
  const auto inverted = static_cast<std::uint64_t>(kScoreLimit - 1 - score);
  return (std::uint64_t{ordinal(tier)} << 61) | (inverted << 32) | place;
}

inline std::uint32_t rank_key_place(std::uint64_t key) { return static_cast<std::uint32_t>(key); }

inline RankedItem unpack_rank_key(std::uint64_t key) {
  using namespace rank_key_detail;
  const auto inverted = static_cast<std::int64_t>((key >> 32) & kScoreMask);
  return {static_cast<Tier>(key >> 61), kScoreLimit - 1 - inverted, rank_key_place(key)};
}

}  // namespace kelvo::search
