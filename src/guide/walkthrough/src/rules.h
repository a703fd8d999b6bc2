#pragma once
// How a completion rule is judged against the launch history and the probe
// values, and how far an unfinished task has come. Pure: the service hands
// in copies, so no lock is held while rules are judged.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/base/glob.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/extension_manifest/walkthrough_decl.h"

namespace kelvo::walkthrough {

using extension_manifest::CompletionRule;

// Named counts that state rules read; a name not present reads as 0.
using Probes = std::map<std::string, std::uint32_t, std::less<>>;

// A launch target: the whole item id, case-sensitively, "*" and "?" crossing
// "/", "{a,b}" alternatives. A pattern the syntax refuses (an unclosed "[" or
// "{", a reversed range, a trailing "\") gives none, and matches nothing.
std::optional<glob::Glob> compile(std::string_view pattern);

struct HistoryRow {
  std::string item_id;
  std::string day;  // "YYYY-MM-DD", compared as text
  std::uint32_t count = 0;
};

// One item's launch rows summed: launches saturating, one day per row.
struct ItemHistory {
  std::string item_id;
  std::uint32_t launches = 0;
  std::uint32_t days = 0;
  std::string first_day;  // as text
  std::string last_day;
};

// Each item's launch day texts, in the order asked; none when they cannot be read.
using DayReader = std::function<std::optional<std::vector<std::vector<std::string>>>(
    const std::vector<std::string>&)>;

// One judgement's view of the launches. Not for several threads at once: the
// days it reads are kept for its later questions.
class LaunchHistory {
 public:
  LaunchHistory() = default;
  // `history_days` is the number of distinct days with any launch;
  // `read_days` is asked only when the items' own figures leave a union of
  // days open, and for each item at most once.
  LaunchHistory(std::vector<ItemHistory> items, std::uint32_t history_days, DayReader read_days);
  static LaunchHistory from_rows(std::vector<HistoryRow> rows);
  // (launches, distinct days up to `day_cap`) over every item the pattern
  // matches; the days are a union, so one day with two matching items counts once.
  std::pair<std::uint32_t, std::uint32_t> totals_matching(
      std::string_view pattern,
      std::uint32_t day_cap = std::numeric_limits<std::uint32_t>::max()) const;

 private:
  std::uint32_t union_days(const std::vector<std::size_t>& matched, std::uint32_t day_cap) const;
  // Reads the days of the matched items not read yet; false when that fails.
  bool read_days_of(const std::vector<std::size_t>& matched) const;

  std::vector<ItemHistory> items_;
  std::uint32_t history_days_ = 0;
  DayReader read_days_;
  // Per item, once read: the numbers of its day texts.
  mutable std::vector<std::optional<std::vector<std::uint32_t>>> item_days_;
  mutable std::unordered_map<std::string, std::uint32_t> day_numbers_;
};

enum class ProgressUnit { Launches, Days, Items };

struct TaskProgress {
  std::uint32_t current = 0;
  std::uint32_t target = 1;
  ProgressUnit unit = ProgressUnit::Launches;
  bool operator==(const TaskProgress&) const = default;
};

// {"current", "target", "unit"}
kelvo::Json progress_json(const TaskProgress& progress);

bool is_satisfied(const CompletionRule& rule, const LaunchHistory& history, const Probes& probes);
// None for a manual rule.
std::optional<TaskProgress> progress_for(const CompletionRule& rule, const LaunchHistory& history,
                                         const Probes& probes);
// The progress a completed task shows: its whole target reached.
std::optional<TaskProgress> full_progress(const CompletionRule& rule);

}  // namespace kelvo::walkthrough
