/*
 * Judges a completion rule against the launch history and the probes. is_satisfied decides whether
 * it is met, progress_for measures an unfinished task, and full_progress gives a completed task's
 * display without consulting any history. Each tries the rule's kinds in turn, and a manual rule
 * falls through to false or to no progress. All take their thresholds from requirement, so the
 * number judged and the target shown agree.
 */
#include <algorithm>

#include "kelvo/base/json.h"
#include "rules.h"

namespace kelvo::walkthrough {

using extension_manifest::CountRule;
using extension_manifest::LaunchRule;
using extension_manifest::ManualRule;
using extension_manifest::StateRule;

namespace {

// A declared count of 0 or none asks for 1: no requirement is ever 0.
std::uint32_t requirement(const std::optional<std::uint32_t>& declared) {
  return declared && *declared >= 1 ? *declared : 1;
}

// Since a requirement is at least 1, a probe that is absent can never satisfy a state rule.
std::uint32_t probe_value(const Probes& probes, const std::string& name) {
  const auto found = probes.find(name);
  return found == probes.end() ? 0 : found->second;
}

// Launches, and days up to the rule's need: no answer reads past it.
std::pair<std::uint32_t, std::uint32_t> count_totals(const CountRule& rule,
                                                     const LaunchHistory& history) {
  return history.totals_matching(rule.target, requirement(rule.distinct_days));
}

bool launched(const LaunchRule& rule, const LaunchHistory& history) {
  // The day cap of 0 keeps a launch rule from ever causing day lists to be read.
  return history.totals_matching(rule.target, 0).first >= 1;
}

// Example with times 10 and distinct_days 5: 5 launches on 2 days are shares of 0.5 and 0.4, so
// days lag and 2 of 5 is shown. With 3 launches on 2 days, 0.3 is below 0.4 and 3 of 10 launches
// is shown.
TaskProgress count_progress(const CountRule& rule, const LaunchHistory& history) {
  const auto [launches, days] = count_totals(rule, history);
  const std::uint32_t times = requirement(rule.times);
  const std::uint32_t needed_days = requirement(rule.distinct_days);
  // Clamped so that progress never passes its target, however many launches there were.
  const TaskProgress by_launches{std::min(launches, times), times, ProgressUnit::Launches};
  const TaskProgress by_days{std::min(days, needed_days), needed_days, ProgressUnit::Days};
  if (rule.times && !rule.distinct_days) return by_launches;
  if (rule.distinct_days && !rule.times) return by_days;
  // Both or neither: show the dimension that lags; at a tie, days.
  const float launch_share =
      static_cast<float>(by_launches.current) / static_cast<float>(by_launches.target);
  // Neither division can be by zero, because both targets come from requirement.
  const float day_share = static_cast<float>(by_days.current) / static_cast<float>(by_days.target);
  return launch_share >= day_share ? by_days : by_launches;
}

}  // namespace

kelvo::Json progress_json(const TaskProgress& progress) {
  // Indexed by the enum's value, so the order must follow ProgressUnit.
  static constexpr const char* kUnits[] = {"launches", "days", "items"};
  return kelvo::Json{{"current", progress.current},
                     {"target", progress.target},
                     {"unit", kUnits[static_cast<int>(progress.unit)]}};
}

bool is_satisfied(const CompletionRule& rule, const LaunchHistory& history, const Probes& probes) {
  if (const auto* launch = std::get_if<LaunchRule>(&rule)) return launched(*launch, history);
  if (const auto* count = std::get_if<CountRule>(&rule)) {
    const auto [launches, days] = count_totals(*count, history);
    // Both needs must be met: 3 launches on one day satisfy times 3 but not distinct_days 2. An
    // undeclared need is 1, which the first launch meets.
    return launches >= requirement(count->times) && days >= requirement(count->distinct_days);
  }
  if (const auto* state = std::get_if<StateRule>(&rule))
    return probe_value(probes, state->probe) >= requirement(state->at_least);
  return false;
}

std::optional<TaskProgress> progress_for(const CompletionRule& rule, const LaunchHistory& history,
                                         const Probes& probes) {
  if (const auto* launch = std::get_if<LaunchRule>(&rule))
    return TaskProgress{launched(*launch, history) ? 1u : 0u, 1, ProgressUnit::Launches};
  if (const auto* count = std::get_if<CountRule>(&rule)) return count_progress(*count, history);
  if (const auto* state = std::get_if<StateRule>(&rule)) {
    const std::uint32_t needed = requirement(state->at_least);
    return TaskProgress{std::min(probe_value(probes, state->probe), needed), needed,
                        ProgressUnit::Items};
  }
  return std::nullopt;
}

std::optional<TaskProgress> full_progress(const CompletionRule& rule) {
  if (std::holds_alternative<LaunchRule>(rule)) return TaskProgress{1, 1, ProgressUnit::Launches};
  if (const auto* count = std::get_if<CountRule>(&rule)) {
    // Declared days win over launches here: times 10 with distinct_days 5 shows 5 of 5 days.
    if (count->distinct_days) {
      const std::uint32_t n = requirement(count->distinct_days);
      return TaskProgress{n, n, ProgressUnit::Days};
    }
    const std::uint32_t n = requirement(count->times);
    return TaskProgress{n, n, ProgressUnit::Launches};
  }
  if (const auto* state = std::get_if<StateRule>(&rule)) {
    const std::uint32_t n = requirement(state->at_least);
    return TaskProgress{n, n, ProgressUnit::Items};
  }
  return std::nullopt;
}

}  // namespace kelvo::walkthrough
