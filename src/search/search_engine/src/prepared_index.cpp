/*
 * Builds the read-only tables that short queries and scope tests look up. The constructor walks
 * the items once, appending each item's place to the lists of the characters, pairs and extension
 * it holds, so those lists come out in index order without a sort. A last step orders the places
 * by name and the one-character lists by score. The other functions read the finished tables, and
 * a lookup that finds nothing answers null or nullopt.
 */
#include "prepared_index.h"

#include <algorithm>
#include <limits>

namespace kelvo::search_engine {

namespace {

// The best of each folded character over all of an item's names, and the
// most times it occurs in one of them.
void keep_best_per_character(std::vector<search::PreparedChoice::OneCharScores>& scores) {
  using Scores = search::PreparedChoice::OneCharScores;
  // Sorting brings the entries of one character side by side. Their order among themselves does
  // not matter, since merging takes maxima.
  std::sort(scores.begin(), scores.end(),
            [](const Scores& a, const Scores& b) { return a.folded < b.folded; });
  // `kept` never passes the entry being read, so compacting in place overwrites nothing still
  // unread. Entries a:5, a:9, b:3 become a:9, b:3.
  std::size_t kept = 0;
  for (const Scores& entry : scores) {
    if (kept > 0 && scores[kept - 1].folded == entry.folded) {
      scores[kept - 1].as_folded = std::max(scores[kept - 1].as_folded, entry.as_folded);
      scores[kept - 1].as_capital = std::max(scores[kept - 1].as_capital, entry.as_capital);
      scores[kept - 1].later_as_folded =
          std::max(scores[kept - 1].later_as_folded, entry.later_as_folded);
      scores[kept - 1].later_as_capital =
          std::max(scores[kept - 1].later_as_capital, entry.later_as_capital);
      // The maximum, not the sum: a character found twice in one name and once in another counts
      // 2, since a pattern has to fit within one name.
      scores[kept - 1].occurrences = std::max(scores[kept - 1].occurrences, entry.occurrences);
    } else {
      scores[kept++] = entry;
    }
  }
  scores.resize(kept);
}

// The first character fills the high 32 bits, so order counts and no two pairs share a key:
// 'a','b' gives 0x6100000062, while 'b','a' gives 0x6200000061.
std::uint64_t pair_key(char32_t first, char32_t second) {
  return (std::uint64_t{first} << 32) | second;
}

// Stability turns the index order of the input into the tie-break, so this must run on lists still
// in the order the constructor filled them.
void order_by_score(std::vector<OneCharMatches::Scored>& scored) {
  std::stable_sort(scored.begin(), scored.end(),
                   [](const OneCharMatches::Scored& a, const OneCharMatches::Scored& b) {
                     return a.score > b.score;
                   });
}

}  // namespace

// Applications add nothing, so a list without commands gives 0.
std::size_t longest_id_or_label(const ItemList& items) {
  std::size_t longest = 0;
  for (const SearchableItem& item : items) {
    if (const search::Command* command = item.command()) {
      longest = std::max(longest, command->extension.size());
      if (command->type_label) longest = std::max(longest, command->type_label->size());
    }
  }
  return longest;
}

PreparedIndex::PreparedIndex(const ItemList& items)
    : longest_id_or_label_(search_engine::longest_id_or_label(items)) {
  name_begin_.reserve(items.size() + 1);
  extension_of_.reserve(items.size());
  ids_.reserve(items.size());
  std::vector<search::PreparedChoice::OneCharScores> scores;
  std::vector<search::PreparedChoice::PairScores> pairs;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SearchableItem& item = items[i];
    const auto place = static_cast<std::uint32_t>(i);
    name_begin_.push_back(static_cast<std::uint32_t>(names_.size()));
    scores.clear();
    pairs.clear();
    const auto item_names = search::search_names(item);
    for (std::string_view name : item_names) {
      // The reference holds only until the next emplace_back, which may move the vector, so the
      // scores are copied out within this round.
      const search::PreparedChoice& choice = names_.emplace_back(name);
      const auto of_name = choice.one_char_scores();
      scores.insert(scores.end(), of_name.begin(), of_name.end());
      const auto pairs_of_name = choice.pair_scores();
      pairs.insert(pairs.end(), pairs_of_name.begin(), pairs_of_name.end());
    }
    keep_best_per_character(scores);
    // An item's places are appended together, so its entry is the last one.
    for (const auto& entry : pairs) {
      PairMatches& matches = pairs_[pair_key(entry.first, entry.second)];
      const bool seen = !matches.places.empty() && matches.places.back() == place;
      if (!seen) {
        matches.places.push_back(place);
        // The lowest value lets the first real score win each maximum. `places` and `scores` grow
        // together, so one index serves both.
        matches.scores.emplace_back().fill(std::numeric_limits<std::int16_t>::min());
      }
      auto& best = matches.scores.back();
      for (std::size_t c = 0; c < best.size(); ++c) {
        best[c] = std::max(best[c], static_cast<std::int16_t>(entry.score[c]));
      }
    }
    // After merging, a character comes up once per item, so each list gains one entry per place
    // and stays parallel to `places`.
    for (const auto& entry : scores) {
      OneCharMatches& matches = one_char_[entry.folded];
      matches.places.push_back(place);
      matches.as_folded.push_back({entry.as_folded, place});
      matches.later_as_folded.push_back({entry.later_as_folded, place});
      // Capped before narrowing: 300 is stored as 255, where a plain cast would wrap to 44 and
      // rule out patterns that can match.
      matches.most_in_one_name.push_back(
          static_cast<std::uint8_t>(std::min<std::uint32_t>(entry.occurrences, UINT8_MAX)));
      if (entry.folded >= 'a' && entry.folded <= 'z') {
        matches.as_capital.push_back({entry.as_capital, place});
        matches.later_as_capital.push_back({entry.later_as_capital, place});
      }
    }
    std::uint32_t slot = kNoExtension;
    if (const search::Command* command = item.command()) {
      // emplace leaves a known extension's slot alone, and the current count is the next free
      // slot. Commands of extensions x, y, x get slots 0, 1, 0.
      const auto [at, added] =
          slots_.emplace(command->extension, static_cast<std::uint32_t>(extensions_.size()));
      if (added) {
        extensions_.push_back(command->extension);
        commands_of_.emplace_back();
      }
      slot = at->second;
      commands_of_[slot].push_back(place);
      if (command->type_label) labelled_commands_.push_back(place);
    }
    extension_of_.push_back(slot);
    ids_[item.id()] = i;
  }
  // The closing end lets names() subtract neighbours for the last item too. Items with 2, 0 and 3
  // names give 0, 2, 2, 5.
  name_begin_.push_back(static_cast<std::uint32_t>(names_.size()));
  by_name_.resize(items.size());
  for (std::uint32_t place = 0; place < by_name_.size(); ++place) by_name_[place] = place;
  std::stable_sort(by_name_.begin(), by_name_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return items[a].name() < items[b].name();
  });
  // The later scores are left unsorted, because they must stay parallel to `places` and
  // `most_in_one_name`.
  for (auto& [folded, matches] : one_char_) {
    order_by_score(matches.as_folded);
    order_by_score(matches.as_capital);
  }
}

std::optional<std::uint32_t> PreparedIndex::slot_of(std::string_view extension) const {
  const auto found = slots_.find(extension);
  if (found == slots_.end()) return std::nullopt;
  return found->second;
}

// The pointer leads into this index, so the caller has to keep the index alive while using it.
const PairMatches* PreparedIndex::pair(char32_t first, char32_t second) const {
  const auto found = pairs_.find(pair_key(first, second));
  return found != pairs_.end() ? &found->second : nullptr;
}

const OneCharMatches* PreparedIndex::one_char(char32_t folded) const {
  const auto found = one_char_.find(folded);
  return found != one_char_.end() ? &found->second : nullptr;
}

}  // namespace kelvo::search_engine
