#pragma once
// The ids the launcher's item index holds, as the search engine's install registers them: for
// the areas that read them but sit below the search engine (the aliases prune by them).

#include <optional>
#include <set>
#include <string>

namespace kelvo::search {

class IndexedIds {
 public:
  virtual ~IndexedIds() = default;
  // None when the index cannot be read (its lock is poisoned).
  virtual std::optional<std::set<std::string>> ids() const = 0;
};

}  // namespace kelvo::search
