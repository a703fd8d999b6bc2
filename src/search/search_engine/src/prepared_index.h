#pragma once
// What every keystroke reads of the item list and only a change of ids or
// names alters: each item's search names prepared for the matcher, each
// command's extension as a small number, and the id lookup. Built once per
// move of the list's structure counter; its views point into the list, so it
// is used only under the items read lock at the counter it was built at.

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/search/fuzzy_matcher.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::search_engine {

// An item id to the place of the last item with it.
using IdIndex = std::unordered_map<std::string_view, std::size_t>;

class PreparedIndex {
 public:
  static constexpr std::uint32_t kNoExtension = UINT32_MAX;

  explicit PreparedIndex(const ItemList& items);

  std::size_t size() const { return extension_of_.size(); }
  // search::search_names of the item, in its order.
  std::span<const search::PreparedChoice> names(std::size_t item) const {
    return std::span(names_).subspan(name_begin_[item], name_begin_[item + 1] - name_begin_[item]);
  }
  // The command's extension slot; kNoExtension for an application.
  std::uint32_t extension_slot(std::size_t item) const { return extension_of_[item]; }
  std::size_t extension_count() const { return extensions_.size(); }
  std::string_view extension(std::uint32_t slot) const { return extensions_[slot]; }
  const IdIndex& ids() const { return ids_; }

 private:
  std::vector<search::PreparedChoice> names_;
  std::vector<std::uint32_t> name_begin_;  // per item, then the end
  std::vector<std::uint32_t> extension_of_;
  std::vector<std::string_view> extensions_;
  IdIndex ids_;
};

}  // namespace kelvo::search_engine
