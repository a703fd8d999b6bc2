#pragma once
// What every keystroke reads of the item list and only a change of ids or
// names alters: each item's search names prepared for the matcher, the
// answers of every one-character query, each command's extension as a small
// number with the commands of each, and the id lookup. Built once per
// move of the list's structure counter; its views point into the list, so it
// is used only under the items read lock at the counter it was built at.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/search/fuzzy_matcher.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::search_engine {

// An item id to the place of the last item with it.
using IdIndex = std::unordered_map<std::string_view, std::size_t>;

// The items that one folded character matches, with their scores.
struct OneCharMatches {
  struct Scored {
    std::int32_t score;
    std::uint32_t place;
  };
  std::vector<std::uint32_t> places;  // in index order
  // The best score over the item's names, by score descending, then index
  // order; for the pattern written as the folded character and as its
  // capital (small ASCII letters only).
  std::vector<Scored> as_folded;
  std::vector<Scored> as_capital;
  // PreparedChoice's later scores, the best over the item's names, in index order.
  std::vector<Scored> later_as_folded;
  std::vector<Scored> later_as_capital;
  // The most times the character occurs in one of the item's names, at most
  // 255; in index order. A pattern holding it more often cannot match.
  std::vector<std::uint8_t> most_in_one_name;
};

// The items in which two folded characters stand side by side, in index
// order, with the best score of that consecutive alignment over the item's
// names, per search::PreparedChoice::PairScores::case_index.
struct PairMatches {
  std::vector<std::uint32_t> places;
  std::vector<std::array<std::int16_t, 4>> scores;
};

// Bytes in the longest extension id or type label of a command of `items`.
std::size_t longest_id_or_label(const ItemList& items);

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
  // The places of the slot's commands, in index order.
  std::span<const std::uint32_t> commands_of(std::uint32_t slot) const {
    return commands_of_[slot];
  }
  std::optional<std::uint32_t> slot_of(std::string_view extension) const;
  // The places of the commands with a type label, in index order: the only
  // ones whose scope their extension alone does not decide.
  std::span<const std::uint32_t> labelled_commands() const { return labelled_commands_; }
  // longest_id_or_label of the items.
  std::size_t longest_id_or_label() const { return longest_id_or_label_; }
  // What every item scores against a one-character pattern of this folded
  // character; null when no item holds it.
  const OneCharMatches* one_char(char32_t folded) const;
  // The items holding `first` directly followed by `second`; null when none does.
  const PairMatches* pair(char32_t first, char32_t second) const;
  const IdIndex& ids() const { return ids_; }
  // Whether no two items share an id, so that ids() finds every item.
  bool ids_unique() const { return ids_.size() == size(); }
  // Every place, by name (bytes), then index order.
  const std::vector<std::uint32_t>& by_name() const { return by_name_; }

 private:
  std::vector<search::PreparedChoice> names_;
  std::vector<std::uint32_t> name_begin_;  // per item, then the end
  std::vector<std::uint32_t> extension_of_;
  std::vector<std::string_view> extensions_;
  std::unordered_map<std::string_view, std::uint32_t> slots_;
  std::vector<std::vector<std::uint32_t>> commands_of_;
  std::vector<std::uint32_t> labelled_commands_;
  std::size_t longest_id_or_label_ = 0;
  std::unordered_map<char32_t, OneCharMatches> one_char_;
  std::unordered_map<std::uint64_t, PairMatches> pairs_;
  IdIndex ids_;
  std::vector<std::uint32_t> by_name_;
};

}  // namespace kelvo::search_engine
