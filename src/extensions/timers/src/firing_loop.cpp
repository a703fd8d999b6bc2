/*
 * Fires stored one-shot timers when they fall due. At start it scans for timers that came due
 * earlier and fires them through a staggered plan; after that a repeating tick polls the registry,
 * fires what is due and now and then prunes old fired rows. Both paths wait for the ready gate
 * before they begin firing, and both go through fire_one, which records a timer as fired before
 * emitting it.
 */
#include "firing_loop.h"

#include <algorithm>

#include "kelvo/base/clock.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::timers {

namespace {
constexpr std::string_view kLogSource = "kelvo::timers";
}

KELVO_FIELDS_TO_JSON(TimerFirePayload);

CatchUpPlan stagger_startup_fires(std::vector<TimerDescriptor> overdue, std::size_t burst) {
  // At least one entry fires without delay, even for a burst of 0.
  burst = std::max<std::size_t>(burst, 1);
  std::stable_sort(overdue.begin(), overdue.end(),
                   [](const auto& a, const auto& b) { return a.fire_at < b.fire_at; });
  CatchUpPlan plan;
  plan.reserve(overdue.size());
  for (std::size_t k = 0; k < overdue.size(); ++k) {
    // With a burst of 3, entries 0 to 2 get no delay, entry 3 gets one step and entry 4 two.
    const auto steps = k < burst ? 0 : static_cast<std::int64_t>(k - burst + 1);
    plan.emplace_back(std::move(overdue[k]), kStaggerStep * steps);
  }
  return plan;
}

std::uint64_t epoch_millis(const Clock& clock) {
  // A clock before the epoch counts as 0; cast directly, a negative value would wrap to a huge
  // time and make timers look due.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(clock.wall_millis(), 0));
}

void fire_one(const TimerRegistry& registry, const FireEmit& emit, const TimerDescriptor& timer,
              std::uint64_t now) {
  // Marking comes before emitting, so a timer whose firing cannot be recorded is not emitted.
  if (auto marked = registry.mark_fired(timer.extension_id, timer.timer_id, now); !marked) {
    log_warn(kLogSource, "[timers] mark_fired failed for " + timer.extension_id + "::" +
                             timer.timer_id + " \u2014 skipping emit: " + marked.error().message());
    return;
  }
  emit(TimerFirePayload{timer.extension_id, timer.timer_id, timer.command_id, timer.args_json,
                        timer.fire_at, now});
}

FiringLoop::FiringLoop(TimerRegistry registry, std::shared_ptr<host::TimerService> timers,
                       FireEmit emit, ReadyGate ready)
    : registry_(std::move(registry)),
      timers_(std::move(timers)),
      emit_(std::move(emit)),
      ready_(std::move(ready)) {}

std::uint64_t FiringLoop::now() const { return epoch_millis(timers_->clock()); }

// The loop must be owned by a shared_ptr, as shared_from_this throws otherwise. A failed scan is
// only logged, and the ticks begin regardless.
void FiringLoop::start() {
  ++due_queries_;
  if (auto scan = registry_.poll_due(now()); !scan) {
    log_warn(kLogSource, "[timers] startup scan failed: " + scan.error().message());
  } else if (!scan->due.empty()) {
    log_info(kLogSource, "[timers] catching up " + std::to_string(scan->due.size()) +
                             " overdue timer(s) from previous run");
    catch_up(
        std::make_shared<CatchUpPlan>(stagger_startup_fires(std::move(scan->due), kStartupBurst)),
        0);
  }
  timers_->schedule_after(kTickInterval, [self = shared_from_this()] { self->tick(); });
}

void FiringLoop::catch_up(std::shared_ptr<CatchUpPlan> plan, std::size_t next) {
  // Until the gate opens, the same plan and position are carried from one check to the next, and
  // nothing is fired or lost.
  if (!ready_()) {
    timers_->schedule_after(
        kReadyCheck, [self = shared_from_this(), plan, next] { self->catch_up(plan, next); });
    return;
  }
  while (next < plan->size() && (*plan)[next].second.count() == 0)
    fire_one(registry_, emit_, (*plan)[next++].first, now());
  if (next == plan->size()) return;
  timers_->schedule_after((*plan)[next].second, [self = shared_from_this(), plan, next] {
    fire_one(self->registry_, self->emit_, (*plan)[next].first, self->now());
    self->catch_up(plan, next + 1);
  });
}

void FiringLoop::tick() {
  const std::uint64_t at = now();
  // If the clock went back, the unsigned difference would wrap and force a prune: at 500 with the
  // last prune at 800 this gives 0 instead.
  const std::uint64_t since_prune = at >= last_prune_ ? at - last_prune_ : 0;
  if (registry_.has_pending() && ready_()) {
    // Cleared before the query, so a flag set while it runs is not overwritten. If nothing is
    // pending it stays false, and later ticks skip the database.
    registry_.set_has_pending(false);
    ++due_queries_;
    if (auto polled = registry_.poll_due(at); polled) {
      if (polled->any_pending) registry_.set_has_pending(true);
      for (const auto& timer : polled->due) fire_one(registry_, emit_, timer, at);
    } else {
      // Restores the flag so that the next tick tries again.
      registry_.set_has_pending(true);
      log_warn(kLogSource, "[timers] due_now query failed: " + polled.error().message());
    }
  }
  if (since_prune >= kPruneIntervalMs) {
    // Keeps the subtraction from wrapping when the clock reads less than the retention time.
    const std::uint64_t cutoff = at > kFiredRetentionMs ? at - kFiredRetentionMs : 0;
    if (auto pruned = registry_.prune_old_fired(cutoff); !pruned)
      log_warn(kLogSource, "[timers] prune failed: " + pruned.error().message());
    else if (*pruned > 0)
      log_info(kLogSource, "[timers] pruned " + std::to_string(*pruned) + " stale fired timers");
    // Moves on after a failed prune too, so the next attempt waits a full interval.
    last_prune_ = at;
  }
  // The callback holds the loop strongly, so a pending tick keeps it alive.
  timers_->schedule_after(kTickInterval, [self = shared_from_this()] { self->tick(); });
}

}  // namespace kelvo::timers
