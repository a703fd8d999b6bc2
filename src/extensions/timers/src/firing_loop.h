#pragma once
// Turns stored timers into "kelvo:timer:fire" events: the start-up catch-up
// of timers that fell due while the application was not running, and the
// loop that wakes every second, fires what came due and prunes old fired
// rows once an hour. Both wait on the TimerService's clock, so tests move
// time instead of sleeping.
//
// Nothing is marked fired while nobody can receive it: until `ready` says
// the front end listens (its poller connected), due timers stay pending.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/json_fwd.h"
#include "timer_registry.h"

namespace kelvo {
class Clock;
}
namespace kelvo::host {
class TimerService;
}

namespace kelvo::timers {

inline constexpr std::string_view kTimerFireEvent = "kelvo:timer:fire";
inline constexpr std::chrono::seconds kTickInterval{1};
inline constexpr std::uint64_t kPruneIntervalMs = 3'600'000;
inline constexpr std::uint64_t kFiredRetentionMs = 86'400'000;
inline constexpr std::size_t kStartupBurst = 10;
inline constexpr std::chrono::milliseconds kStaggerStep{100};
// How often the catch-up looks whether the front end listens yet.
inline constexpr std::chrono::milliseconds kReadyCheck{100};

struct TimerFirePayload {
  std::string extension_id;
  std::string timer_id;
  std::string command_id;
  std::string args_json;
  std::uint64_t fire_at = 0;
  std::uint64_t fired_at = 0;
};
KELVO_FIELDS(TimerFirePayload, extension_id, timer_id, command_id, args_json, fire_at, fired_at);
// {"extensionId", "timerId", "commandId", "argsJson", "fireAt", "firedAt"}
void to_json(kelvo::Json& out, const TimerFirePayload& payload);

using CatchUpPlan = std::vector<std::pair<TimerDescriptor, std::chrono::milliseconds>>;
// Sorted by fire_at (stable); the first `burst` at once, then 100 ms more for
// each further one, each delay counted from the one before.
CatchUpPlan stagger_startup_fires(std::vector<TimerDescriptor> overdue, std::size_t burst);

using FireEmit = std::function<void(const TimerFirePayload&)>;
using ReadyGate = std::function<bool()>;

// Milliseconds since the epoch, 0 before it.
std::uint64_t epoch_millis(const Clock& clock);

// Marks the timer fired, then emits it; a timer that cannot be marked
// (cancelled, fired by the other firer) is logged and not emitted.
void fire_one(const TimerRegistry& registry, const FireEmit& emit, const TimerDescriptor& timer,
              std::uint64_t now);

class FiringLoop : public std::enable_shared_from_this<FiringLoop> {
 public:
  FiringLoop(TimerRegistry registry, std::shared_ptr<host::TimerService> timers, FireEmit emit,
             ReadyGate ready);

  // The start-up scan: overdue timers go to the catch-up; then the loop's
  // first tick one interval from now.
  void start();

  // Due queries made so far (the idle loop makes none).
  std::size_t due_queries() const { return due_queries_.load(); }

 private:
  void tick();
  void catch_up(std::shared_ptr<CatchUpPlan> plan, std::size_t next);
  std::uint64_t now() const;

  TimerRegistry registry_;
  std::shared_ptr<host::TimerService> timers_;
  FireEmit emit_;
  ReadyGate ready_;
  std::uint64_t last_prune_ = 0;  // only the loop's own tick touches it
  std::atomic<std::size_t> due_queries_{0};
};

}  // namespace kelvo::timers
