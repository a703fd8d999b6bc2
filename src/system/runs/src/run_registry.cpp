/*
 * Holds the runs in memory behind one mutex and enforces that a terminal status is final. Runs
 * enter in a non-terminal status, and finished ones stay readable until newer ones push them out.
 * Callers get copies, so nothing they hold changes later.
 */
#include <algorithm>

#include "kelvo/base/clock.h"
#include "kelvo/runs/registry.h"

namespace kelvo::runs {

using storage::runs_history::is_terminal;
using storage::runs_history::variant_name;

RunRegistry::RunRegistry(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

Expected<void, AppError> RunRegistry::insert(Run run) {
  if (is_terminal(run.status))
    return Unexpected(AppError::validation("cannot insert run in terminal status: " +
                                           std::string(variant_name(run.status))));
  std::lock_guard lock(mutex_);
  if (runs_.contains(run.id))
    return Unexpected(AppError::validation("duplicate run id: " + run.id));
  // The key is copied first, so it does not depend on a run that is being moved from.
  std::string id = run.id;
  runs_.emplace(std::move(id), std::move(run));
  return {};
}

Expected<Run, AppError> RunRegistry::transition(const std::string& id, RunStatus status,
                                                std::optional<std::string> error_message,
                                                std::optional<std::string> tail_output) {
  const std::int64_t now = std::max<std::int64_t>(clock_->wall_millis(), 0);
  std::lock_guard lock(mutex_);
  auto it = runs_.find(id);
  if (it == runs_.end()) return Unexpected(AppError::validation("unknown run id: " + id));
  Run& run = it->second;
  // Refusing a second finish keeps the end time fixed and puts each finish in the queue once.
  if (is_terminal(run.status))
    return Unexpected(AppError::validation("cannot transition terminal run: " + id));
  run.status = status;
  run.error_message = std::move(error_message);
  run.tail_output = std::move(tail_output);
  // A change between non-terminal statuses sets no end time and does not enter the eviction queue.
  if (!is_terminal(status)) return run;
  run.ended_at = now;
  // Copied before the eviction, which could erase this very entry and leave the reference
  // dangling.
  Run updated = run;
  finished_.push_back(id);
  // The longest finished goes first: with a limit of 2 and a, b finished, finishing c erases a.
  while (finished_.size() > kMaxFinishedRuns) {
    runs_.erase(finished_.front());
    finished_.pop_front();
  }
  return updated;
}

std::optional<Run> RunRegistry::get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(id);
  if (it == runs_.end()) return std::nullopt;
  return it->second;
}

std::vector<Run> RunRegistry::list_active() const {
  std::lock_guard lock(mutex_);
  std::vector<Run> active;
  for (const auto& [id, run] : runs_)
    if (!is_terminal(run.status)) active.push_back(run);
  return active;
}

}  // namespace kelvo::runs
