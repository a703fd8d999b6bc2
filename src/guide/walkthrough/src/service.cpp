/*
 * Keeps the stored completions in step with the rules and builds the JSON snapshot the commands
 * reply. evaluate copies tasks and probes out of the registry, reads the latched completions,
 * judges only the tasks without one, and stores those newly met. A latched task is not judged
 * again, even if the history or probes later fall short. sync and reset evaluate before they take
 * the snapshot, while a launch notice evaluates only if the launch is relevant. Completions live
 * in the store and are matched to tasks by id, so replacing the registry's tasks does not itself
 * touch them.
 */
#include "service.h"

#include <algorithm>
#include <chrono>

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/storage/pooled_connection.h"
#include "kelvo/usage/usage.h"

namespace kelvo::walkthrough {

namespace store = storage::walkthrough;
using storage::StorageError;

namespace {

constexpr const char* kLogSource = "walkthrough";

// History is needed only for a task that is not latched and whose rule names a launch target;
// state and manual rules are judged without it.
bool needs_history(const std::vector<WalkthroughTask>& tasks, const store::LatchedMap& latched) {
  return std::any_of(tasks.begin(), tasks.end(), [&](const WalkthroughTask& task) {
    return !latched.contains(task.id) && extension_manifest::rule_target(task.completion);
  });
}

Expected<store::LatchedMap, AppError> read_latched(const storage::DataStore& data) {
  return storage::on_connection(data, [](storage::Connection& c) { return store::latched(c); });
}

kelvo::Json optional_text(const std::optional<std::string>& text) {
  return text ? kelvo::Json(*text) : kelvo::Json(nullptr);
}

// A null record means unfinished: completedAt and source are null and progress is measured now.
// With a record the full target is shown, whatever the history currently holds.
kelvo::Json task_view(const WalkthroughTask& task, const store::CompletionRecord* record,
                      const LaunchHistory& history, const Probes& probes) {
  kelvo::Json view = kelvo::Json::object();
  view["id"] = task.id;
  view["extensionId"] = task.extension_id;
  view["title"] = task.title;
  view["summary"] = task.summary;
  view["body"] = task.body;
  view["icon"] = optional_text(task.icon);
  view["image"] = optional_text(task.image);
  view["order"] = task.order;
  view["completion"] = extension_manifest::completion_rule_json(task.completion);
  view["completed"] = record != nullptr;
  view["completedAt"] = record ? kelvo::Json(record->completed_at) : kelvo::Json(nullptr);
  view["source"] =
      record ? kelvo::Json(std::string(store::source_text(record->source))) : kelvo::Json(nullptr);
  const auto progress =
      record ? full_progress(task.completion) : progress_for(task.completion, history, probes);
  view["progress"] = progress ? progress_json(*progress) : kelvo::Json(nullptr);
  return view;
}

}  // namespace

LaunchHistory read_launch_history(const std::shared_ptr<usage::UsageState>& usage) {
  auto summary = usage->launch_summary();
  // A failed read is logged and becomes an empty history. Launch and count tasks then look not yet
  // begun, but the caller still gets its answer.
  if (!summary) {
    log_warn(kLogSource,
             "walkthrough: could not read launch history: " + summary.error().message());
    return {};
  }
  std::vector<ItemHistory> items;
  items.reserve(summary->items.size());
  for (auto& item : summary->items)
    items.push_back({std::move(item.item_id), item.launches, item.days, std::move(item.first_day),
                     std::move(item.last_day)});
  // Asked only when a rule's items share days in ways their totals leave open.
  auto read_days = [usage](const std::vector<std::string>& ids)
      -> std::optional<std::vector<std::vector<std::string>>> {
    auto days = usage->launch_days_of(ids);
    if (!days) {
      log_warn(kLogSource, "walkthrough: could not read launch days: " + days.error().message());
      return std::nullopt;
    }
    return std::move(*days);
  };
  return LaunchHistory(std::move(items), summary->days, std::move(read_days));
}

// Lower order first, then id: (2, "a"), (1, "c"), (1, "b") becomes b, c, a. The id tie-break keeps
// the list independent of the order in which extensions were loaded.
void sort_tasks(std::vector<WalkthroughTask>& tasks) {
  std::stable_sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) {
    if (a.order != b.order) return a.order < b.order;
    return a.id < b.id;  // std::string compares bytes as unsigned char
  });
}

WalkthroughService::WalkthroughService(storage::DataStore store,
                                       std::shared_ptr<usage::UsageState> usage,
                                       std::shared_ptr<WalkthroughState> registry,
                                       std::shared_ptr<const Clock> clock)
    : store_(std::move(store)),
      usage_(std::move(usage)),
      registry_(std::move(registry)),
      clock_(std::move(clock)) {}

std::int64_t WalkthroughService::now_seconds() const {
  const auto since = clock_->wall_now().time_since_epoch();
  // A wall clock set before the epoch gives 0 rather than a negative time.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

LaunchHistory WalkthroughService::read_history_if_needed(const std::vector<WalkthroughTask>& tasks,
                                                         const store::LatchedMap& latched) const {
  // The empty history is enough here, because no remaining task would ask it anything.
  if (!needs_history(tasks, latched)) return {};
  return read_launch_history(usage_);
}

// Returns the ids completed by this call, and an empty list when nothing changed. Tasks already
// latched are neither judged nor written again.
WalkthroughService::Completed WalkthroughService::evaluate() {
  auto [tasks, probes] = registry_->snapshot();
  if (tasks.empty()) return std::vector<std::string>{};
  auto latched = read_latched(store_);
  if (!latched) return Unexpected(std::move(latched).error());
  const LaunchHistory history = read_history_if_needed(tasks, *latched);
  std::vector<std::string> satisfied;
  for (const auto& task : tasks)
    if (!latched->contains(task.id) && is_satisfied(task.completion, history, probes))
      satisfied.push_back(task.id);
  if (satisfied.empty()) return satisfied;
  // Taken once, so all tasks completed by the same evaluation are marked with the same time.
  const std::int64_t now = now_seconds();
  // The first failed write ends the loop and becomes the error of the whole call; ids are returned
  // only after every write succeeded.
  auto written = storage::on_connection(store_, [&](storage::Connection& c) {
    for (const auto& id : satisfied)
      if (auto marked = store::mark_complete(c, id, now, store::CompletionSource::Auto); !marked)
        return marked;
    return Expected<void, StorageError>{};
  });
  if (!written) return Unexpected(std::move(written).error());
  return satisfied;
}

WalkthroughService::Completed WalkthroughService::on_item_launched(std::string_view item_id) {
  auto latched = read_latched(store_);
  if (!latched) return Unexpected(std::move(latched).error());
  // Checked before evaluating, so a launch that cannot complete anything costs one read of the
  // completions and no history read.
  if (!registry_->is_launch_relevant(*latched, item_id)) return std::vector<std::string>{};
  return evaluate();
}

// Changes the value only. A state rule that it now meets is completed by the next evaluate, not
// here.
void WalkthroughService::set_probe(std::string_view name, std::uint32_t value) {
  registry_->set_probe(name, value);
}

// Reads and never completes anything, so callers that want fresh completions must run evaluate
// first.
Expected<kelvo::Json, AppError> WalkthroughService::snapshot() {
  auto [tasks, probes] = registry_->snapshot();
  struct Stored {
    store::LatchedMap latched;
    bool dismissed = false;
  };
  auto stored = storage::on_connection(store_, [](storage::Connection& c) {
    auto latched = store::latched(c);
    // Both returns spell out the same Expected type, since the lambda's return type is deduced and
    // must be one type.
    if (!latched) return Expected<Stored, StorageError>(Unexpected(std::move(latched).error()));
    return Expected<Stored, StorageError>(Stored{std::move(*latched), store::is_dismissed(c)});
  });
  if (!stored) return Unexpected(std::move(stored).error());
  const LaunchHistory history = read_history_if_needed(tasks, stored->latched);
  // Must come before the loop, which takes the first unfinished task it meets as nextTaskId. It
  // sorts the local copy; the registry keeps its own order.
  sort_tasks(tasks);
  kelvo::Json views = kelvo::Json::array();
  std::uint32_t completed = 0;
  std::optional<std::string> next_id;
  for (const auto& task : tasks) {
    // Going through the registered tasks means that stored completions of tasks no longer
    // registered are not counted, so completed never exceeds total.
    const auto found = stored->latched.find(task.id);
    const store::CompletionRecord* record =
        found == stored->latched.end() ? nullptr : &found->second;
    if (record) {
      ++completed;
    } else if (!next_id) {
      next_id = task.id;
    }
    views.push_back(task_view(task, record, history, probes));
  }
  const auto total = static_cast<std::uint32_t>(tasks.size());
  kelvo::Json progress = kelvo::Json::object();
  progress["total"] = total;
  progress["completed"] = completed;
  // Rounded down, so 100 appears only when every task is done: 2 of 3 gives 66, and 199 of 200
  // gives 99. The product is 64 bits wide so that it cannot wrap, and an empty walkthrough gives
  // 0.
  progress["percent"] =
      total == 0 ? 0u
                 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(completed) * 100 / total);
  progress["nextTaskId"] = optional_text(next_id);
  kelvo::Json out = kelvo::Json::object();
  out["tasks"] = std::move(views);
  out["progress"] = std::move(progress);
  out["dismissed"] = stored->dismissed;
  return out;
}

// The order matters: evaluate has to see the new tasks and probes, and the snapshot has to see
// what evaluate stored. If evaluate fails, the registry has already been replaced.
Expected<kelvo::Json, AppError> WalkthroughService::sync(std::vector<WalkthroughTask> tasks,
                                                         Probes probes) {
  registry_->replace(std::move(tasks), std::move(probes));
  if (auto latched = evaluate(); !latched) return Unexpected(std::move(latched).error());
  return snapshot();
}

Expected<kelvo::Json, AppError> WalkthroughService::complete_manually(std::string_view task_id) {
  const std::int64_t now = now_seconds();
  auto marked = storage::on_connection(store_, [&](storage::Connection& c) {
    // The Manual source is what later allows uncomplete to clear this completion.
    return store::mark_complete(c, task_id, now, store::CompletionSource::Manual);
  });
  if (!marked) return Unexpected(std::move(marked).error());
  return snapshot();
}

// Clears nothing unless the stored completion is manual; an unfinished, unknown or automatically
// completed task still gives a successful reply. There is no evaluation here, but a later one
// completes the task automatically if its rule is met.
Expected<kelvo::Json, AppError> WalkthroughService::uncomplete(std::string_view task_id) {
  auto cleared = storage::on_connection(store_, [&](storage::Connection& c) {
    auto latched = store::latched(c);
    if (!latched) return Expected<void, StorageError>(Unexpected(std::move(latched).error()));
    const auto found = latched->find(std::string(task_id));
    if (found == latched->end() || found->second.source != store::CompletionSource::Manual)
      return Expected<void, StorageError>{};
    return store::clear(c, task_id);
  });
  if (!cleared) return Unexpected(std::move(cleared).error());
  return snapshot();
}

Expected<kelvo::Json, AppError> WalkthroughService::complete_all() {
  // Works on a copy, so the registry's mutex is not held during the writes.
  const auto tasks = registry_->snapshot().tasks;
  auto marked = storage::on_connection(store_, [&](storage::Connection& c) {
    const std::int64_t now = now_seconds();
    for (const auto& task : tasks)
      if (auto done = store::mark_complete(c, task.id, now, store::CompletionSource::Manual); !done)
        return done;
    return Expected<void, StorageError>{};
  });
  if (!marked) return Unexpected(std::move(marked).error());
  return snapshot();
}

Expected<kelvo::Json, AppError> WalkthroughService::set_dismissed(bool dismissed) {
  auto written = storage::on_connection(
      store_, [&](storage::Connection& c) { return store::set_dismissed(c, dismissed); });
  if (!written) return Unexpected(std::move(written).error());
  return snapshot();
}

Expected<kelvo::Json, AppError> WalkthroughService::reset() {
  auto cleared =
      storage::on_connection(store_, [](storage::Connection& c) { return store::reset(c); });
  if (!cleared) return Unexpected(std::move(cleared).error());
  // Tasks whose rules the history and probes still meet are completed again at once, now as
  // automatic and with the current time. Tasks with manual rules stay unfinished.
  if (auto latched = evaluate(); !latched) return Unexpected(std::move(latched).error());
  return snapshot();
}

}  // namespace kelvo::walkthrough
