/*
 * Drives the manager's time-based work. PeriodicTicks schedules one timer at a time and re-arms it
 * after each tick; tick_once then asks both machines what has expired and announces it.
 * spawn_ticker ties this to an application by storing a RuntimeTicker in its registry, whose
 * destruction stops the ticks. Ticks and stop() share a mutex, so the tick callback must not call
 * stop() itself.
 */
#include "kelvo/extension_runtime/ticker.h"

#include <mutex>

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/extension_runtime/emitter.h"
#include "kelvo/extension_runtime/manager.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::extension_runtime {

namespace {

// The machine's lock was released when the tick returned its list, so an acknowledgement can
// arrive in between. Each timeout therefore goes back with its token, which names the mount that
// is meant.
void settle_timeouts(ExtensionRuntimeManager& manager, EventEmitter& emitter,
                     const TickActions& actions, ContextRole role, TimePoint now) {
  // Announced even when an acknowledgement won the race and the machine ignored it.
  for (const auto& [id, token] : actions.mount_timeouts) {
    const auto outcome = manager.on_mount_timeout(id, token, role, now);
    emit_unmount(emitter, id, "timeout", role);
    if (outcome.became_degraded) emit_degraded(emitter, id, outcome.strikes, role);
  }
}

// Keeps the application's ticker alive in its registry and stops it, waiting
// for a tick under way, when the registry goes.
struct RuntimeTicker {
  std::shared_ptr<PeriodicTicks> ticks;
  ~RuntimeTicker();
};

}  // namespace

class PeriodicTicks : public std::enable_shared_from_this<PeriodicTicks> {
 public:
  PeriodicTicks(host::TimerService& timers, Duration period, std::function<void(TimePoint)> on_tick)
      : timers_(timers),
        period_(period),
        on_tick_(std::move(on_tick)),
        start_(timers.clock().now()) {}
  ~PeriodicTicks() { stop(); }

  void schedule_next() {
    // Due times are counted from the start, not from the last tick, so delays do not add up. With
    // a period of 1 s, if the third tick finishes at 3.2 s, the next is due at 4 s and the delay
    // is 0.8 s.
    const auto due = start_ + period_ * (ticks_ + 1);
    const auto delay = elapsed(timers_.clock().now(), due);
    // The weak pointer keeps a pending timer from prolonging this object's life. weak_from_this
    // needs a shared_ptr owner, so the first call cannot be made from the constructor.
    handle_ = timers_.schedule_after(delay, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->fire();
    });
  }

  void stop() {
    std::lock_guard lock(mutex_);
    // The flag covers what cancelling may not: a callback that has already started and is waiting
    // for the mutex sees it in fire() and leaves without re-arming.
    stopped_ = true;
    handle_.cancel();
  }

 private:
  void fire() {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Counted before schedule_next, which would otherwise compute the same due time again.
    // Re-arming comes after the callback, so ticks do not overlap.
    ++ticks_;
    on_tick_(timers_.clock().now());
    schedule_next();
  }

  host::TimerService& timers_;
  const Duration period_;
  const std::function<void(TimePoint)> on_tick_;
  const TimePoint start_;
  std::mutex mutex_;  // one tick at a time; stop() waits for it
  bool stopped_ = false;
  std::int64_t ticks_ = 0;
  host::TimerHandle handle_;
};

namespace {
// Defined after PeriodicTicks because stop() needs the complete class. Dropping the pointer would
// not be enough: a running tick holds its own reference, and only stop() waits for it.
RuntimeTicker::~RuntimeTicker() {
  if (ticks) ticks->stop();
}
}  // namespace

// Uses one instant for both roles. Idle views are announced before views whose mount timed out.
void tick_once(ExtensionRuntimeManager& manager, EventEmitter& emitter, TimePoint now) {
  // The worker machine has no idle limit, so its idle list is always empty.
  settle_timeouts(manager, emitter, manager.tick_worker(now), ContextRole::Worker, now);
  const auto view = manager.tick_view(now);
  for (const auto& id : view.idle_unmounts) emit_unmount(emitter, id, "idle", ContextRole::View);
  settle_timeouts(manager, emitter, view, ContextRole::View, now);
}

std::shared_ptr<PeriodicTicks> start_periodic_ticks(host::TimerService& timers, Duration period,
                                                    std::function<void(TimePoint)> on_tick) {
  auto ticks = std::make_shared<PeriodicTicks>(timers, period, std::move(on_tick));
  ticks->schedule_next();
  return ticks;
}

void spawn_ticker(host::ManagedState& app, std::shared_ptr<ExtensionRuntimeManager> manager,
                  Duration period) {
  auto timers = app.try_get<host::TimerService>();
  if (!timers) {
    log_warn("extension_runtime", "no timer service: the runtime ticker does not run");
    return;
  }
  auto ticks = start_periodic_ticks(
      *timers, period,
      [&app, weak = std::weak_ptr<ExtensionRuntimeManager>(manager)](TimePoint now) {
        auto manager = weak.lock();
        if (!manager) return;
        BridgeEventEmitter emitter(app);
        tick_once(*manager, emitter, now);
      });
  auto holder = std::make_shared<RuntimeTicker>();
  holder->ticks = std::move(ticks);
  app.manage(std::move(holder));
}

}  // namespace kelvo::extension_runtime
