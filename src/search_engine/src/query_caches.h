#pragma once
// What the per-keystroke searches keep between calls, keyed by the store's
// change counters so that a cached answer is always the one the plain
// search would give now: the last few local searches (the front end calls
// twice per keystroke, and every ranked merge asks for the empty query's
// rows to fill up) and the id lookup of the ranked merge.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "kelvo/search/frecency.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::search_engine {

// An item id to the place of the last item with it.
using IdIndex = std::unordered_map<std::string_view, std::size_t>;

struct SearchKey {
  std::string query;
  search::WallSeconds now;
  std::uint64_t items = 0;
  std::uint64_t favorites = 0;
  std::uint64_t names = 0;
  bool operator==(const SearchKey&) const = default;
};

class QueryCaches {
 public:
  std::optional<Rows> find(const SearchKey& key) const;
  void put(SearchKey key, const Rows& rows);
  // Call under the items read lock; `structure` is the item list's
  // structure counter read under it. Views point into `items`, so the index
  // is rebuilt whenever the counter moves.
  std::shared_ptr<const IdIndex> id_index(const ItemList& items, std::uint64_t structure);

  std::atomic<bool> enabled{true};

 private:
  static constexpr std::size_t kRecent = 4;
  mutable std::mutex mutex_;
  std::deque<std::pair<SearchKey, std::shared_ptr<const Rows>>> recent_;
  std::shared_ptr<const IdIndex> ids_;
  std::uint64_t ids_at_ = 0;
};

}  // namespace kelvo::search_engine
