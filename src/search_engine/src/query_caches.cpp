#include "query_caches.h"

#include <algorithm>

namespace kelvo::search_engine {

std::optional<Rows> QueryCaches::find(const SearchKey& key) const {
  std::shared_ptr<const Rows> found;
  {
    std::lock_guard lock(mutex_);
    const auto hit = std::find_if(recent_.begin(), recent_.end(),
                                  [&](const auto& entry) { return entry.first == key; });
    if (hit == recent_.end()) return std::nullopt;
    found = hit->second;
  }
  return *found;
}

void QueryCaches::put(SearchKey key, const Rows& rows) {
  auto held = std::make_shared<const Rows>(rows);
  std::lock_guard lock(mutex_);
  if (recent_.size() == kRecent) recent_.pop_front();
  recent_.emplace_back(std::move(key), std::move(held));
}

std::shared_ptr<const IdIndex> QueryCaches::id_index(const ItemList& items,
                                                     std::uint64_t structure) {
  std::lock_guard lock(mutex_);
  // The views stay valid while the counter stands: every write that adds,
  // removes or moves items moves it.
  if (!ids_ || ids_at_ != structure) {
    auto index = std::make_shared<IdIndex>();
    index->reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) (*index)[items[i].id()] = i;
    ids_ = std::move(index);
    ids_at_ = structure;
  }
  return ids_;
}

}  // namespace kelvo::search_engine
