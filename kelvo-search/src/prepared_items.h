#pragma once
// Items that a caller ranks against many queries, for example one query per
// keystroke: lower-casing, secondary texts and the order of the titles are
// worked out once here, so that each query only classifies and sorts. Answers
// are those of classify_many and rank_ids over the same items.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/search/fuzzy_matcher.h"
#include "kelvo/search/rank_input.h"
#include "kelvo/search/tier.h"

namespace kelvo::search {

class PreparedItems {
 public:
  explicit PreparedItems(std::span<const RankInput> items);
  // The items' texts and choices live in buffers that the views point into.
  PreparedItems(const PreparedItems&) = delete;
  PreparedItems& operator=(const PreparedItems&) = delete;
  PreparedItems(PreparedItems&&) = default;
  PreparedItems& operator=(PreparedItems&&) = default;

  std::size_t size() const { return items_.size(); }
  const PreparedTexts& texts(std::size_t index) const { return items_[index].texts; }
  std::string_view id(std::size_t index) const { return items_[index].id; }
  // Place of the item among all items ordered by lower-cased title, then
  // input order: a single number that breaks every tie of rank_ids.
  std::uint32_t title_place(std::size_t index) const { return items_[index].title_place; }
  std::size_t at_title_place(std::uint32_t place) const { return by_title_[place]; }

 private:
  struct Item {
    std::string_view id;
    PreparedTexts texts;
    std::uint32_t title_place = 0;
  };
  std::vector<char> text_;
  std::vector<PreparedChoice> choices_;  // titles and secondary texts
  std::vector<Item> items_;
  std::vector<std::uint32_t> by_title_;
};

std::vector<TierResult> classify_many(std::string_view query, const PreparedItems& items);
std::vector<std::string> rank_ids(std::string_view query, const PreparedItems& items);

}  // namespace kelvo::search
