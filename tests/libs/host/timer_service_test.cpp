/*
 * Checks the two timer services. The manual one fires callbacks on the calling thread while its
 * clock is advanced, which makes order and instants exact. The system one works in real time and
 * hands callbacks to a runtime, so its test has to wait for one to arrive.
 */
#include "kelvo/host/timer_service.h"

#include <future>

#include "kelvo/host/async_runtime.h"

namespace kelvo::host {
namespace {

using namespace std::chrono_literals;

struct ManualTimers : ::testing::Test {
  ManualClock clock;
  ManualTimerService timers{clock};
  std::vector<std::string> fired;
  // The time is read when the callback fires, not when it is made, so each entry shows what the
  // clock said at that moment.
  auto record(std::string name) {
    return [this, name] { fired.push_back(name + "@" + std::to_string(seconds())); };
  }
  long seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  }
};

TEST_F(ManualTimers, FireInDueOrderAtTheirInstant) {
  timers.schedule_after(30s, record("c"));
  timers.schedule_after(10s, record("a"));
  timers.schedule_after(10s, record("b"));  // same instant: scheduling order
  EXPECT_EQ(timers.advance(9s), 0u);
  // The clock stops at each due time on the way from 9 to 34 s, so "a" sees 10 and not 34. The
  // return value counts the callbacks fired.
  EXPECT_EQ(timers.advance(25s), 3u);
  EXPECT_EQ(fired, (std::vector<std::string>{"a@10", "b@10", "c@30"}));
  EXPECT_EQ(seconds(), 34);
}

TEST_F(ManualTimers, TimersScheduledByCallbacksFireWithinTheSameAdvance) {
  timers.schedule_after(5s, [&] {
    record("first")();
    // The delay counts from the clock at the time of the callback, 5 s, so it is due at 10 and
    // still falls within this advance of 20 s.
    timers.schedule_after(5s, record("second"));
  });
  timers.advance(20s);
  EXPECT_EQ(fired, (std::vector<std::string>{"first@5", "second@10"}));
}

TEST_F(ManualTimers, CancelledTimerNeverFires) {
  auto handle = timers.schedule_after(5s, record("x"));
  timers.schedule_after(6s, record("y"));
  handle.cancel();
  // A second cancel does nothing, and the timer leaves the pending count at once rather than when
  // it would have been due.
  handle.cancel();
  EXPECT_EQ(timers.pending_count(), 1u);
  timers.advance(10s);
  EXPECT_EQ(fired, (std::vector<std::string>{"y@6"}));
}

// A zero delay does not fire inside schedule_after. The callback waits for fire_due, which runs
// what is due without moving the clock.
TEST_F(ManualTimers, ZeroDelayFiresOnFireDue) {
  timers.schedule_after(0s, record("now"));
  EXPECT_EQ(timers.fire_due(), 1u);
  EXPECT_EQ(fired, (std::vector<std::string>{"now@0"}));
}

TEST(SystemTimers, FiresOnTheExecutorAndHonoursCancel) {
  AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
  SystemTimerService timers(runtime);
  // Atomic because the callback would set it on a runtime thread while the test reads it here.
  std::atomic<bool> cancelled_fired{false};
  auto cancelled = timers.schedule_after(1ms, [&] { cancelled_fired = true; });
  cancelled.cancel();
  std::promise<void> fired;
  // Due after the cancelled timer, so once this one has fired the other would have had its turn.
  // Waiting on the promise also avoids a fixed sleep.
  timers.schedule_after(2ms, [&] { fired.set_value(); });
  fired.get_future().get();
  EXPECT_FALSE(cancelled_fired);
}

}  // namespace
}  // namespace kelvo::host
