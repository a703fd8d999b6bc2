#include "kelvo/host/async_runtime.h"

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "kelvo/host/await_callback.h"
#include "kelvo/host/coroutine_spawner.h"

namespace kelvo::host {
namespace {

TEST(AsyncRuntime, RunsTasksConcurrentlyOnWorkers) {
  AsyncRuntime runtime({.worker_threads = 2, .blocking_threads = 1});
  // Each task waits for the other to have started: both can finish only
  // when they run at the same time, on two threads.
  std::promise<void> a_started, b_started;
  auto a_seen = a_started.get_future().share();
  auto b_seen = b_started.get_future().share();
  std::promise<std::thread::id> a_done, b_done;
  runtime.post([&, b_seen] {
    a_started.set_value();
    b_seen.wait();
    a_done.set_value(std::this_thread::get_id());
  });
  runtime.post([&, a_seen] {
    b_started.set_value();
    a_seen.wait();
    b_done.set_value(std::this_thread::get_id());
  });
  EXPECT_NE(a_done.get_future().get(), b_done.get_future().get());
}

TEST(AsyncRuntime, BlockingPoolIsSeparateFromTheWorkers) {
  AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
  std::promise<void> release;
  auto released = release.get_future().share();
  runtime.post_blocking([released] { released.wait(); });  // occupies the blocking pool
  std::promise<void> worker_ran;
  runtime.post([&] { worker_ran.set_value(); });
  worker_ran.get_future().get();  // the worker is not stuck behind blocking work
  release.set_value();
  std::promise<void> blocking_ran;
  runtime.blocking().post([&] { blocking_ran.set_value(); });
  blocking_ran.get_future().get();
}

TEST(AsyncRuntime, SurvivesAThrowingTask) {
  AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
  runtime.post([] { throw std::runtime_error("boom"); });
  std::promise<void> after;
  runtime.post([&] { after.set_value(); });
  after.get_future().get();
  runtime.shutdown();
  runtime.shutdown();  // idempotent
}

// A synchronous task may wait for the end of a coroutine that is bound to
// its own worker (an uninstall waiting for the update lock an install holds):
// the worker's other tasks still run while the waiting one holds its thread.
boost::asio::awaitable<void> hop_then_tell(std::promise<void>& ended) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto hop = boost::asio::post(ex, boost::asio::use_awaitable);
  co_await std::move(hop);
  ended.set_value();
}

TEST(AsyncRuntime, ATaskWaitingOnWorkOfItsOwnWorkerSeesItEnd) {
  AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
  std::promise<void> coroutine_ended;
  auto coroutine_seen = coroutine_ended.get_future().share();
  std::promise<bool> waiter_done;
  runtime.post([&, coroutine_seen] {
    waiter_done.set_value(coroutine_seen.wait_for(std::chrono::seconds(20)) ==
                          std::future_status::ready);
  });
  runtime.coroutines().spawn(hop_then_tell(coroutine_ended));
  EXPECT_TRUE(waiter_done.get_future().get());
}

// A race on the workers: the branch that ends first cancels the other by
// emitting on the slot of whatever that one waits for, which is sound only
// between two of its steps. Here the losing branch spends a step looking out
// for the cancellation (up to a bound) before it starts listening, without
// checking again, as a wait's set-up does between its check and its
// listening: were the branches to run at once, the cancellation would land
// before anyone listened, and the race would never end.
struct RaceWatch {
  std::atomic<bool> cancelled_while_starting{false};
  std::mutex mutex;
  std::condition_variable changed;
  int races_ended = 0;
};

// Ends after two steps, the loser's first one between them.
boost::asio::awaitable<void> race_winner() {
  auto ex = co_await boost::asio::this_coro::executor;
  for (int i = 0; i < 2; ++i) {
    auto hop = boost::asio::post(ex, boost::asio::use_awaitable);
    co_await std::move(hop);
  }
}

boost::asio::awaitable<void> race_late_listener(RaceWatch& watch) {
  // Once under way: the group holds back cancellations while it starts its branches.
  auto ex = co_await boost::asio::this_coro::executor;
  auto hop = boost::asio::post(ex, boost::asio::use_awaitable);
  co_await std::move(hop);
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  const auto branch = co_await boost::asio::this_coro::cancellation_state;
  const auto cancelled = [&] { return branch.cancelled() != boost::asio::cancellation_type::none; };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (!cancelled() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  if (cancelled()) watch.cancelled_while_starting = true;

  auto parked = std::make_shared<Completion<bool>>();
  auto mutex = std::make_shared<std::mutex>();
  auto start = [parked, mutex](Completion<bool> done) {
    const std::lock_guard lock(*mutex);
    *parked = std::move(done);
  };
  auto on_cancel = [parked, mutex] {
    Completion<bool> done;
    {
      const std::lock_guard lock(*mutex);
      done = std::exchange(*parked, {});
    }
    if (done) done(false);
  };
  auto listening = await_callback<bool>(std::move(start), std::move(on_cancel));
  co_await std::move(listening);
}

boost::asio::awaitable<void> race_of_two(RaceWatch& watch) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto race = race_winner() || race_late_listener(watch);
  co_await std::move(race);
  const std::lock_guard lock(watch.mutex);
  ++watch.races_ended;
  watch.changed.notify_all();
}

TEST(AsyncRuntime, TheBranchesOfASpawnedTasksRaceNeverRunAtOnce) {
  AsyncRuntime runtime({.worker_threads = 4, .blocking_threads = 1});
  RaceWatch watch;
  constexpr int kRaces = 8;
  for (int i = 1; i <= kRaces; ++i) {  // one at a time, each with the workers to itself
    runtime.coroutines().spawn(race_of_two(watch));
    std::unique_lock lock(watch.mutex);
    watch.changed.wait_for(lock, std::chrono::seconds(10), [&] { return watch.races_ended == i; });
    ASSERT_EQ(watch.races_ended, i);
  }
  EXPECT_FALSE(watch.cancelled_while_starting);
  runtime.shutdown();
}

// What a task leaves with an outside party (a child's reactor keeping a
// line read's completion, with the task's executor in it) may go after the
// runtime has: dropping it then touches nothing the runtime owned.
boost::asio::awaitable<void> hand_out_own_executor(
    std::promise<boost::asio::any_io_executor>& out) {
  out.set_value(co_await boost::asio::this_coro::executor);
}

TEST(AsyncRuntime, AnExecutorKeptPastTheRuntimeIsDroppedSafely) {
  std::promise<boost::asio::any_io_executor> handed;
  auto kept = handed.get_future();
  boost::asio::any_io_executor executor;
  {
    AsyncRuntime runtime({.worker_threads = 2, .blocking_threads = 1});
    runtime.coroutines().spawn(hand_out_own_executor(handed));
    executor = kept.get();
  }
  executor = {};
  SUCCEED();
}

// Tasks whose next steps are still queued when the runtime goes are freed
// with it, and with them whatever their frames hold.
boost::asio::awaitable<void> yield_for_good([[maybe_unused]] std::shared_ptr<int> held) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    auto hop = boost::asio::post(ex, boost::asio::use_awaitable);
    co_await std::move(hop);
  }
}

TEST(AsyncRuntime, TasksStillQueuedWhenTheRuntimeGoesAreFreedWithIt) {
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  {
    AsyncRuntime runtime({.worker_threads = 2, .blocking_threads = 1});
    for (int i = 0; i < 100; ++i) runtime.coroutines().spawn(yield_for_good(held));
    held.reset();
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kelvo::host
