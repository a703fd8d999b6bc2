/*
 * Rates items and commands by how often and how recently they were used, and sorts them by that
 * rating. The rating is the usage count, shrinking exponentially with the time since the last use.
 * In the comparison functions "less" means "comes first", and each sort repeats the order of one
 * of them on ratings computed beforehand, so the two must be changed together. Callers pass the
 * time in, which lets a whole sort judge its entries at one moment.
 */
#include "kelvo/search/frecency.h"

#include <algorithm>
#include <cmath>

#include "kelvo/base/clock.h"

namespace kelvo::search {

namespace {

constexpr float kSecondsPerDay = 86400.0f;
// An exponent per day: each day without use leaves about 90% of the value, and about seven days
// halve it.
constexpr float kDecayPerDay = -0.1f;

// Larger frecency first; NaN, which never arises, would tie.
std::weak_ordering frecency_descending(float a, float b) {
  if (a > b) return std::weak_ordering::less;
  if (a < b) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// The operands are swapped so that the higher score comes first.
std::weak_ordering score_descending(std::int64_t a, std::int64_t b) { return b <=> a; }

// Byte order; std::string compares its chars as unsigned.
std::weak_ordering name_ascending(const std::string& a, const std::string& b) {
  const int c = a.compare(b);
  return c < 0   ? std::weak_ordering::less
         : c > 0 ? std::weak_ordering::greater
                 : std::weak_ordering::equivalent;
}

struct KeyedItem {
  float frecency;
  bool favorite;
  ItemRef ref;
};

// Sorts on precomputed keys: one frecency per item, not one per comparison.
template <class Less>
void sort_keyed(std::vector<ItemRef>& refs, WallSeconds now, const FavoriteIds* favorites,
                Less less) {
  // The order is worked out on copies of the references, so `refs` can be overwritten from them at
  // the end. With null `favorites` no item counts as a favourite.
  std::vector<KeyedItem> keyed;
  keyed.reserve(refs.size());
  for (const ItemRef& ref : refs) {
    const SearchableItem& entry = ref.get();
    keyed.push_back({frecency(entry.usage_count(), entry.last_used_at(), now),
                     favorites != nullptr && favorites->contains(entry.id()), ref});
  }
  // Stable, so items that tie on all keys keep the order they came in.
  std::stable_sort(keyed.begin(), keyed.end(), less);
  for (std::size_t i = 0; i < refs.size(); ++i) refs[i] = keyed[i].ref;
}

}  // namespace

WallSeconds wall_seconds(const Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  // A time before the epoch counts as unknown; the cast to unsigned would turn it into a huge
  // number.
  if (since_epoch.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// Ten uses, the last one seven days ago, give 10 * exp(-0.7), about 4.97.
float frecency(std::uint32_t usage_count, std::optional<std::uint32_t> last_used_at,
               WallSeconds now) {
  if (usage_count == 0) return 0.0f;
  const float count = static_cast<float>(usage_count);
  // Without a last use or a known time there is no age to decay by, so the plain count stands.
  if (!last_used_at || !now) return count;
  const std::uint64_t last = *last_used_at;
  // A last use later than `now`, as after the clock was set back, gives age 0; the unsigned
  // subtraction would wrap round.
  const std::uint64_t age = *now > last ? *now - last : 0;
  const float days = static_cast<float>(age) / kSecondsPerDay;
  const float factor = std::exp(days * kDecayPerDay);
  return count * factor;
}

float frecency(const SearchableItem& item, WallSeconds now) {
  return frecency(item.usage_count(), item.last_used_at(), now);
}

// The decay factor never exceeds 1, so the plain count is an upper limit at any time and needs no
// clock.
float frecency_bound(const SearchableItem& item) { return static_cast<float>(item.usage_count()); }

float frecency(const Command& command, WallSeconds now) {
  return frecency(command.usage_count, command.last_used_at, now);
}

std::weak_ordering favourites_first_order(const SearchableItem& a, const SearchableItem& b,
                                          const FavoriteIds& favorites, WallSeconds now) {
  const bool fa = favorites.contains(a.id());
  const bool fb = favorites.contains(b.id());
  // Being a favourite outranks any frecency; only two favourites, or two items that are not, go on
  // to the next comparison.
  if (fa != fb) return fa ? std::weak_ordering::less : std::weak_ordering::greater;
  return frecency_order(a, b, now);
}

std::weak_ordering frecency_order(const SearchableItem& a, const SearchableItem& b,
                                  WallSeconds now) {
  if (auto c = frecency_descending(frecency(a, now), frecency(b, now)); c != 0) return c;
  // Names settle equal ratings, such as those of all items never used, which rate 0.
  return name_ascending(a.name(), b.name());
}

std::weak_ordering frecency_order(const Command& a, const Command& b, WallSeconds now) {
  if (auto c = frecency_descending(frecency(a, now), frecency(b, now)); c != 0) return c;
  return name_ascending(a.name, b.name);
}

std::weak_ordering score_frecency_name_order(const ScoredCommand& a, const ScoredCommand& b,
                                             WallSeconds now) {
  if (auto c = score_descending(a.score, b.score); c != 0) return c;
  return frecency_order(a.command.get(), b.command.get(), now);
}

// Uses the frecency stored in each item, which must be filled in beforehand, and has no name to
// break ties.
std::weak_ordering score_frecency_order(const ScoredItem& a, const ScoredItem& b) {
  if (auto c = score_descending(a.score, b.score); c != 0) return c;
  return frecency_descending(a.frecency, b.frecency);
}

void sort_favourites_first(std::vector<ItemRef>& items, const FavoriteIds& favorites,
                           WallSeconds now) {
  // Same order as favourites_first_order.
  sort_keyed(items, now, &favorites, [](const KeyedItem& a, const KeyedItem& b) {
    if (a.favorite != b.favorite) return a.favorite;
    if (auto c = frecency_descending(a.frecency, b.frecency); c != 0) return c < 0;
    return name_ascending(a.ref.get().name(), b.ref.get().name()) < 0;
  });
}

void sort_by_frecency(std::vector<ItemRef>& items, WallSeconds now) {
  // The favourite flag is false throughout here, so it is left out of the comparison.
  sort_keyed(items, now, nullptr, [](const KeyedItem& a, const KeyedItem& b) {
    if (auto c = frecency_descending(a.frecency, b.frecency); c != 0) return c < 0;
    return name_ascending(a.ref.get().name(), b.ref.get().name()) < 0;
  });
}

void sort_by_frecency(std::vector<CommandRef>& commands, WallSeconds now) {
  std::vector<std::pair<float, CommandRef>> keyed;
  keyed.reserve(commands.size());
  for (CommandRef c : commands) keyed.emplace_back(frecency(c.get(), now), c);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (auto c = frecency_descending(a.first, b.first); c != 0) return c < 0;
    return name_ascending(a.second.get().name, b.second.get().name) < 0;
  });
  for (std::size_t i = 0; i < commands.size(); ++i) commands[i] = keyed[i].second;
}

// Same order as score_frecency_name_order: frecency matters only between equal scores, and the
// name only when both are equal.
void sort_score_frecency_name(std::vector<ScoredCommand>& commands, WallSeconds now) {
  std::vector<std::pair<float, ScoredCommand>> keyed;
  keyed.reserve(commands.size());
  for (const ScoredCommand& c : commands) keyed.emplace_back(frecency(c.command.get(), now), c);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (auto c = score_descending(a.second.score, b.second.score); c != 0) return c < 0;
    if (auto c = frecency_descending(a.first, b.first); c != 0) return c < 0;
    return name_ascending(a.second.command.get().name, b.second.command.get().name) < 0;
  });
  for (std::size_t i = 0; i < commands.size(); ++i) commands[i] = keyed[i].second;
}

void sort_score_frecency(std::vector<ScoredItem>& items) {
  // Items equal in score and frecency stay in their incoming order, so here that order is the last
  // tie-breaker.
  std::stable_sort(items.begin(), items.end(), [](const ScoredItem& a, const ScoredItem& b) {
    return score_frecency_order(a, b) < 0;
  });
}

}  // namespace kelvo::search
