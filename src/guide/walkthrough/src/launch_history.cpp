/*
 * Answers how many launches and distinct days the items matching a pattern have, while reading as
 * few day lists as possible. totals_matching sums the launches and passes the matched indexes to
 * union_days, which tries to settle the day count from each item's total and date range. Only when
 * these leave it open does read_days_of fetch the lists. What it fetches is kept in mutable
 * members, so later questions to the same history reuse it.
 */
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "rules.h"

namespace kelvo::walkthrough {

namespace {

// Compares with the room left before adding, so nothing wraps: with a one below the maximum and b
// = 5, room is 1 and the maximum is returned.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - a;
  return b > room ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// Whether no two of the items' day ranges overlap, so they share no day.
bool ranges_disjoint(std::vector<const ItemHistory*> items) {
  // Once sorted by first day, an item can overlap an earlier one only by starting on or before the
  // latest last day seen so far.
  std::sort(items.begin(), items.end(),
            [](const auto* a, const auto* b) { return a->first_day < b->first_day; });
  const std::string* last = nullptr;
  for (const ItemHistory* item : items) {
    // A shared boundary day is an overlap: ranges 01 to 03 and 03 to 05 give false, 01 to 03 and
    // 04 to 05 give true.
    if (last != nullptr && item->first_day <= *last) return false;
    if (last == nullptr || item->last_day > *last) last = &item->last_day;
  }
  return true;
}

}  // namespace

std::optional<glob::Glob> compile(std::string_view pattern) {
  auto glob = glob::Glob::compile(pattern, {.cross_separator = true,
                                            .fold_case = false,
                                            .braces = true,
                                            .refuse_reversed_ranges = true});
  if (!glob) return std::nullopt;
  return std::move(*glob);
}

// item_days_ is sized from the member, not the parameter, which has been moved from by then; this
// relies on items_ being declared first.
LaunchHistory::LaunchHistory(std::vector<ItemHistory> items, std::uint32_t history_days,
                             DayReader read_days)
    : items_(std::move(items)),
      history_days_(history_days),
      read_days_(std::move(read_days)),
      item_days_(items_.size()) {}

LaunchHistory LaunchHistory::from_rows(std::vector<HistoryRow> rows) {
  struct Item {
    std::uint32_t launches = 0;
    std::set<std::string> days;
  };
  // Shared because the reader below keeps using the map after this function returns.
  auto items = std::make_shared<std::map<std::string, Item>>();
  std::set<std::string_view> all_days;
  for (auto& row : rows) {
    Item& item = (*items)[row.item_id];
    item.launches = saturating_add(item.launches, row.count);
    // The view points at the text inside the item's set, whose nodes stay put; the row's own
    // string has been moved away.
    all_days.insert(*item.days.insert(std::move(row.day)).first);
  }
  std::vector<ItemHistory> histories;
  // Every item was created together with a day, so its set is never empty and begin and rbegin are
  // its first and last day.
  for (const auto& [id, item] : *items)
    histories.push_back({id, item.launches, static_cast<std::uint32_t>(item.days.size()),
                         *item.days.begin(), *item.days.rbegin()});
  auto read_days = [items](const std::vector<std::string>& ids) {
    std::vector<std::vector<std::string>> days;
    for (const auto& id : ids) {
      const auto& item_days = items->at(id).days;
      days.emplace_back(item_days.begin(), item_days.end());
    }
    return std::optional(std::move(days));
  };
  return LaunchHistory(std::move(histories), static_cast<std::uint32_t>(all_days.size()),
                       std::move(read_days));
}

// A day_cap of 0 asks for launches alone: union_days then returns 0 without reading anything.
std::pair<std::uint32_t, std::uint32_t> LaunchHistory::totals_matching(
    std::string_view pattern, std::uint32_t day_cap) const {
  const auto matcher = compile(pattern);
  if (!matcher) return {0, 0};
  std::uint32_t launches = 0;
  std::vector<std::size_t> matched;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!matcher->matches(items_[i].item_id)) continue;
    launches = saturating_add(launches, items_[i].launches);
    matched.push_back(i);
  }
  return {launches, union_days(matched, day_cap)};
}

// Example with a cap of 10 and 6 history days: items with 3 and 2 days in separate ranges give 5
// at once. If the ranges overlap the lists are read, and days {a, b, c} and {c, d} give 4.
std::uint32_t LaunchHistory::union_days(const std::vector<std::size_t>& matched,
                                        std::uint32_t day_cap) const {
  if (day_cap == 0 || matched.empty()) return 0;
  std::uint32_t widest = 0;
  std::uint64_t sum = 0;
  std::vector<const ItemHistory*> items;
  for (const std::size_t i : matched) {
    widest = std::max(widest, items_[i].days);
    sum += items_[i].days;
    items.push_back(&items_[i]);
  }
  // The union holds at least the widest item's days and at most every day.
  if (widest >= day_cap) return day_cap;
  if (matched.size() == 1 || widest >= history_days_) return widest;
  // Items that share no day simply add up. The sum is 64 bits wide so that it cannot wrap before
  // the cap is applied.
  if (ranges_disjoint(std::move(items)))
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, day_cap));
  // Unread days count as none beyond the widest item's: never more than is known.
  if (!read_days_of(matched)) return widest;
  // Sized only after the read, which may have added day numbers; an earlier size could leave some
  // out of range.
  std::vector<bool> seen(day_numbers_.size(), false);
  std::uint32_t days = 0;
  for (const std::size_t i : matched) {
    for (const std::uint32_t day : *item_days_[i]) {
      if (seen[day]) continue;
      seen[day] = true;
      if (++days >= day_cap) return day_cap;
    }
  }
  return days;
}

bool LaunchHistory::read_days_of(const std::vector<std::size_t>& matched) const {
  std::vector<std::size_t> unread;
  std::vector<std::string> ids;
  for (const std::size_t i : matched) {
    if (item_days_[i]) continue;
    unread.push_back(i);
    ids.push_back(items_[i].item_id);
  }
  if (unread.empty()) return true;
  if (!read_days_) return false;
  auto read = read_days_(ids);
  // Lists are paired with items by position, so a reply of another length cannot be used.
  if (!read || read->size() != unread.size()) return false;
  for (std::size_t k = 0; k < unread.size(); ++k) {
    std::vector<std::uint32_t> numbers;
    numbers.reserve((*read)[k].size());
    for (auto& day : (*read)[k]) {
      // A new day gets the map's current size and a known day keeps its number. Numbers thus run
      // from 0 without gaps and can index the seen vector in union_days.
      const auto next = static_cast<std::uint32_t>(day_numbers_.size());
      numbers.push_back(day_numbers_.try_emplace(std::move(day), next).first->second);
    }
    item_days_[unread[k]] = std::move(numbers);
  }
  return true;
}

}  // namespace kelvo::walkthrough
