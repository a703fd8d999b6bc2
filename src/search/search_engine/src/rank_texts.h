#pragma once
// Each item's texts as the ranked merge classifies them (lower-cased title,
// secondary text of subtitle and keywords, both prepared for the matcher),
// worked out once per change of the items or the extension names rather than
// for every row of every keystroke. Its views point into the item list, so it
// is used only under the items read lock at the counters it was built at.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/search/fuzzy_matcher.h"
#include "kelvo/search/tier.h"
#include "kelvo/search_engine/search_state.h"
#include "prepared_index.h"

namespace kelvo::search_engine {

// What the ranked merge matches an item's row against: the subtitle of a
// command, and the keywords (a command's trigger and extension name, an
// application's bundle id and other search names).
struct RankInputs {
  std::optional<std::string_view> subtitle;
  std::vector<std::string> keywords;
};
RankInputs rank_inputs(const SearchableItem& item, const ExtensionNames& names);

class RankTexts {
 public:
  RankTexts(const ItemList& items, std::shared_ptr<const PreparedIndex> prepared,
            const ExtensionNames& names);
  RankTexts(const RankTexts&) = delete;
  RankTexts& operator=(const RankTexts&) = delete;

  const search::PreparedTexts& texts(std::size_t item) const { return items_[item].texts; }

 private:
  struct Item {
    std::string title_lower;
    std::string secondary;
    std::optional<search::PreparedChoice> secondary_choice;
    search::PreparedTexts texts;
  };
  std::shared_ptr<const PreparedIndex> prepared_;  // holds the title choices
  std::vector<Item> items_;                        // never moved once filled
};

}  // namespace kelvo::search_engine
