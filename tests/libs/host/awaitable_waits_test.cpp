// The one-permit signal and the one-shot slot: each wait ends once, by the
// first of its signal or value, its deadline, its cancellation; what ended
// a wait early never swallows a later signal. The waits run on a manual
// clock; the coroutine forms on an io_context this test drives.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <vector>

#include "kelvo/host/bounded_queue.h"
#include "kelvo/host/one_permit_signal.h"
#include "kelvo/host/one_shot_slot.h"

namespace kelvo::host {
namespace {

using std::chrono::seconds;

// Everything here happens on the test's own thread: waits end inside notify(), cancel or
// advance(), so ended lists the outcomes in exactly the order they came about.
struct WaitsFixture : ::testing::Test {
  ManualClock clock;
  ManualTimerService timers{clock};
  std::vector<SignalWait> ended;

  Completion<SignalWait> record() {
    return [this](SignalWait how) { ended.push_back(how); };
  }
};

TEST_F(WaitsFixture, SignalKeepsOnePermitAndWakesTheOldestWaiter) {
  auto signal = std::make_shared<OnePermitSignal>();
  signal->notify();
  signal->notify();  // permits never add up
  // The stored permit ends this wait at once. The second wait finds none left, although notify()
  // was called twice, and runs into its deadline.
  signal->start_wait(record(), timers, seconds(60));
  signal->start_wait(record(), timers, seconds(60));
  EXPECT_EQ(ended, std::vector{SignalWait::Signalled});
  timers.advance(seconds(60));
  EXPECT_EQ(ended, (std::vector{SignalWait::Signalled, SignalWait::TimedOut}));

  ended.clear();
  signal->start_wait([&](SignalWait how) { ended.push_back(how); }, timers, seconds(10));
  signal->start_wait(record(), timers, seconds(60));
  // Both waits are pending, and the signal goes to the one started first, even though its deadline
  // is also the nearer one.
  signal->notify();
  EXPECT_EQ(ended, std::vector{SignalWait::Signalled});
  // Passes both deadlines, at 10 and at 60 seconds. Only the second wait still has one to miss;
  // the signalled wait must not be reported again.
  timers.advance(seconds(60));
  EXPECT_EQ(ended, (std::vector{SignalWait::Signalled, SignalWait::TimedOut}));
  EXPECT_FALSE(signal->has_permit());
}

TEST_F(WaitsFixture, AnEndedWaiterNeverSwallowsTheNextSignal) {
  auto signal = std::make_shared<OnePermitSignal>();
  auto cancel = signal->start_wait(record(), timers, seconds(60));
  cancel();
  // A repeated cancel has no effect: the list below holds a single Cancelled.
  cancel();
  signal->start_wait(record(), timers, seconds(5));
  timers.advance(seconds(5));
  EXPECT_EQ(ended, (std::vector{SignalWait::Cancelled, SignalWait::TimedOut}));
  // Both waiters have ended, so the signal must be kept as a permit. If either were still queued,
  // it would take the signal and the next real waiter would miss it.
  signal->notify();
  EXPECT_TRUE(signal->has_permit());
  timers.advance(seconds(60));  // the cancelled wait's deadline does nothing
  EXPECT_EQ(ended.size(), 2U);
  // A deadline beyond the clock's range is none.
  signal->start_wait(record(), timers, std::chrono::nanoseconds::max());
  // Ended by the permit kept from the notify() above.
  EXPECT_EQ(ended.back(), SignalWait::Signalled);
  signal->start_wait(record(), timers, std::chrono::nanoseconds::max());
  // The wait is pending without a timer, so only a signal or a cancellation can end it.
  EXPECT_EQ(timers.pending_count(), 0U);
  signal->notify();
  // Cancelled, TimedOut, then Signalled twice: once from the kept permit and once from this
  // notify().
  EXPECT_EQ(ended.size(), 4U);
}

TEST_F(WaitsFixture, SlotCarriesTheFirstOfValueDeadlineAndDrop) {
  using Slot = OneShotSlot<int>;
  // At most one of the three flags is set. With none set, the deadline is what ends the wait.
  struct Case {
    const char* name;
    bool fill_before;
    bool fill_during;
    bool drop_during;
    std::variant<int, SlotFailure> expected;
  };
  const Case cases[] = {
      {"filled before the wait", true, false, false, 7},
      {"filled during the wait", false, true, false, 7},
      {"dropped by its filler", false, false, true, SlotFailure::Dropped},
      {"never filled", false, false, false, SlotFailure::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = std::make_shared<Slot>();
    std::optional<Slot::Outcome> outcome;
    if (c.fill_before) {
      EXPECT_TRUE(slot->fill(7));
    }
    slot->start_wait([&](Slot::Outcome got) { outcome = got; }, timers, seconds(5));
    if (c.fill_during) {
      EXPECT_TRUE(slot->fill(7));
    }
    if (c.drop_during) slot->drop();
    // Runs in every case, also where the wait has already ended: a deadline that still fired would
    // overwrite the outcome with TimedOut and fail the comparison.
    timers.advance(seconds(5));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.expected);
    EXPECT_FALSE(slot->fill(8)) << "a value after the end is dropped";
  }
}

TEST_F(WaitsFixture, QueuePushesWaitForRoomInOrderUntilTheirDeadline) {
  // Room for two values, so the third push is the first that has to wait.
  auto queue = std::make_shared<BoundedQueue<int>>(2);
  // Filled as pushes complete, not as they are started, which is why 5 and 4 come before 3 in the
  // expected order.
  std::vector<std::pair<int, PushResult>> pushes;
  auto push = [&](int value, std::chrono::seconds timeout) {
    return queue->start_push(
        value, [&pushes, value](PushResult how) { pushes.emplace_back(value, how); }, timers,
        timeout);
  };
  std::vector<std::optional<int>> popped;
  auto pop = [&] { queue->start_pop([&](std::optional<int> value) { popped.push_back(value); }); };

  push(1, seconds(5));
  push(2, seconds(5));
  push(3, seconds(5));  // waits for room
  push(4, seconds(1));  // waits, then times out
  auto cancel = push(5, seconds(5));
  cancel();
  timers.advance(seconds(1));
  // Takes 1 and so makes room for 3, the only push still waiting. Its deadline is 5 seconds and
  // just 1 has passed.
  pop();
  pop();
  pop();
  pop();  // waits for a value
  EXPECT_EQ(pushes, (std::vector<std::pair<int, PushResult>>{{1, PushResult::Pushed},
                                                             {2, PushResult::Pushed},
                                                             {5, PushResult::Cancelled},
                                                             {4, PushResult::TimedOut},
                                                             {3, PushResult::Pushed}}));
  // Three values for four pops: the last pop found the queue empty and is still pending.
  EXPECT_EQ(popped, (std::vector<std::optional<int>>{1, 2, 3}));
  push(6, seconds(5));
  EXPECT_EQ(popped.back(), 6) << "handed straight to the waiting pop";
  push(7, seconds(5));
  // Closing refuses new pushes but keeps what is already queued: 7 can still be popped, and only
  // the pop after it gets the empty value that marks the end.
  queue->close();
  push(8, seconds(5));
  EXPECT_EQ(pushes.back(), std::make_pair(8, PushResult::Closed));
  pop();
  pop();
  EXPECT_EQ(popped, (std::vector<std::optional<int>>{1, 2, 3, 6, 7, std::nullopt}));
}

TEST_F(WaitsFixture, CoroutinesResumeOnTheirExecutor) {
  boost::asio::io_context io;
  auto signal = std::make_shared<OnePermitSignal>();
  auto slot = std::make_shared<OneShotSlot<std::string>>();
  std::optional<SignalWait> signalled;
  std::optional<OneShotSlot<std::string>::Outcome> carried;
  auto wait_both = [&]() -> boost::asio::awaitable<void> {
    auto waited = await_signal(signal, timers, seconds(60));
    signalled = co_await std::move(waited);
    auto slot_wait = await_slot(slot, timers, seconds(60));
    carried = co_await std::move(slot_wait);
  };
  auto task = wait_both();
  boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
  // Runs what is ready and returns without blocking, which leaves the coroutine suspended in its
  // first wait. The spawned coroutine counts as outstanding work until it ends, so the context
  // does not stop between the polls.
  io.poll();
  EXPECT_FALSE(signalled);
  signal->notify();
  // The signal came from outside the context; this poll resumes the coroutine, which stores the
  // result and goes on to wait for the slot.
  io.poll();
  EXPECT_EQ(signalled, SignalWait::Signalled);
  slot->fill("answer");
  io.poll();
  ASSERT_TRUE(carried);
  // std::get throws if the slot ended with a SlotFailure, so a timeout or a drop fails the test
  // here too.
  EXPECT_EQ(std::get<std::string>(*carried), "answer");
}

}  // namespace
}  // namespace kelvo::host
