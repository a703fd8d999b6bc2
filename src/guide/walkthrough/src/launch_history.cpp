#include <algorithm>
#include <limits>

#include "kelvo/walkthrough/rules.h"

namespace kelvo::walkthrough {

namespace {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - a;
  return b > room ? std::numeric_limits<std::uint32_t>::max() : a + b;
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

LaunchHistory LaunchHistory::from_rows(std::vector<HistoryRow> rows) {
  LaunchHistory history;
  for (const auto& row : rows) history.record(row.item_id, row.day, row.count);
  return history;
}

void LaunchHistory::record(std::string_view item_id, std::string_view day, std::uint32_t count) {
  auto known = day_numbers_.find(day);
  if (known == day_numbers_.end())
    known = day_numbers_.emplace(std::string(day), static_cast<std::uint32_t>(day_numbers_.size()))
                .first;
  const std::uint32_t number = known->second;
  auto [at, inserted] = items_.try_emplace(std::string(item_id));
  LaunchStat& stat = at->second;
  stat.launches = saturating_add(stat.launches, count);
  const auto place = std::lower_bound(stat.days.begin(), stat.days.end(), number);
  if (place == stat.days.end() || *place != number) stat.days.insert(place, number);
}

std::pair<std::uint32_t, std::uint32_t> LaunchHistory::totals_matching(
    std::string_view pattern) const {
  const auto matcher = compile(pattern);
  if (!matcher) return {0, 0};
  std::uint32_t launches = 0;
  std::uint32_t days = 0;
  std::vector<bool> seen(day_numbers_.size(), false);
  for (const auto& [item_id, stat] : items_) {
    if (!matcher->matches(item_id)) continue;
    launches = saturating_add(launches, stat.launches);
    for (const std::uint32_t day : stat.days) {
      if (seen[day]) continue;
      seen[day] = true;
      ++days;
    }
  }
  return {launches, days};
}

}  // namespace kelvo::walkthrough
