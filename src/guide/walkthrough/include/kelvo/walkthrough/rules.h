#pragma once
// How a completion rule is judged against the launch history and the probe
// values, and how far an unfinished task has come. Pure: the service hands
// in copies, so no lock is held while rules are judged.

#include <cstdint>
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

struct LaunchStat {
  std::uint32_t launches = 0;       // saturating
  std::vector<std::uint32_t> days;  // the history's numbers of its day texts, ascending
};

class LaunchHistory {
 public:
  static LaunchHistory from_rows(std::vector<HistoryRow> rows);
  void record(std::string_view item_id, std::string_view day, std::uint32_t count);
  // (launches, distinct days) over every item the pattern matches; the days
  // are a union, so one day with two matching items counts once.
  std::pair<std::uint32_t, std::uint32_t> totals_matching(std::string_view pattern) const;

 private:
  // Each day text is held once; items refer to it by number.
  std::map<std::string, std::uint32_t, std::less<>> day_numbers_;
  std::unordered_map<std::string, LaunchStat> items_;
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
