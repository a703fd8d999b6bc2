#pragma once
// Frecency, the recency-weighted launch count of an item, and the four
// orderings the local search sorts its candidate lists with.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kelvo/search/item.h"

namespace kelvo {
class Clock;
}

namespace kelvo::search {

// Wall-clock seconds since the Unix epoch; none when the clock reads earlier.
using WallSeconds = std::optional<std::uint64_t>;
WallSeconds wall_seconds(const Clock& clock);

// usage_count × e^(−0.1 × age in days), all in single precision; the full
// count when the item has no last use, the clock is unreadable or the last
// use lies in the future. Always within [0, usage_count].
float frecency(std::uint32_t usage_count, std::optional<std::uint32_t> last_used_at,
               WallSeconds now);
float frecency(const SearchableItem& item, WallSeconds now);
float frecency(const Command& command, WallSeconds now);
// The most frecency the item can have at any time, its launch count: a
// ranking can pass over an item below its worst kept frecency without the
// decay's exponential.
float frecency_bound(const SearchableItem& item);

using FavoriteIds = std::unordered_set<std::string>;
using ItemRef = std::reference_wrapper<const SearchableItem>;
using CommandRef = std::reference_wrapper<const Command>;

struct ScoredItem {
  std::int64_t score;
  float frecency;  // taken when the entry was built
  ItemRef item;
};

struct ScoredCommand {
  std::int64_t score;
  CommandRef command;
};

// Comparisons: less means the first sorts before the second.
std::weak_ordering favourites_first_order(const SearchableItem& a, const SearchableItem& b,
                                          const FavoriteIds& favorites, WallSeconds now);
std::weak_ordering frecency_order(const SearchableItem& a, const SearchableItem& b,
                                  WallSeconds now);
std::weak_ordering frecency_order(const Command& a, const Command& b, WallSeconds now);
std::weak_ordering score_frecency_name_order(const ScoredCommand& a, const ScoredCommand& b,
                                             WallSeconds now);
std::weak_ordering score_frecency_order(const ScoredItem& a, const ScoredItem& b);

// In-place stable sorts (ties keep the input order, so a list built in index
// order breaks them by index); each computes every frecency once, against the
// one `now`.
void sort_favourites_first(std::vector<ItemRef>& items, const FavoriteIds& favorites,
                           WallSeconds now);
void sort_by_frecency(std::vector<ItemRef>& items, WallSeconds now);
void sort_by_frecency(std::vector<CommandRef>& commands, WallSeconds now);
void sort_score_frecency_name(std::vector<ScoredCommand>& commands, WallSeconds now);
void sort_score_frecency(std::vector<ScoredItem>& items);

}  // namespace kelvo::search
