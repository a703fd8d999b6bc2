// A run's races on the application's worker pool: a turn that ends while its
// stop watch is still moving (the turn's overflow sender gone wakes the
// watch's overflow wait at the same moment) must end the race every time.

#include <gtest/gtest.h>

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kelvo/agent_runner/run_channels.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "run_stops.h"

namespace kelvo::agent_runner {
namespace {

struct RaceCount {
  std::mutex mutex;
  std::condition_variable changed;
  int ended = 0;
};

// A turn: it hops once through the pool, then ends, its sender with it.
boost::asio::awaitable<int> stops_test_turn(MailboxSender<bool> overflow_sender) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto hop = boost::asio::post(ex, boost::asio::use_awaitable);
  co_await std::move(hop);
  { const auto gone = std::move(overflow_sender); }
  co_return 1;
}

boost::asio::awaitable<void> stops_test_run(RaceCount& count) {
  auto [cancel_sender, cancel] = make_cancel_flag();
  auto [overflow_sender, overflow] = make_mailbox<bool>();
  auto turn = stops_test_turn(std::move(overflow_sender));
  auto raced =
      race_with_stops(std::move(turn), StopWatch{.cancel = &cancel, .overflow = &overflow});
  auto first = co_await std::move(raced);
  EXPECT_EQ(first.index(), 0U);
  const std::lock_guard lock(count.mutex);
  ++count.ended;
  count.changed.notify_all();
}

TEST(RunStopsTest, ARaceEndsWhenItsTurnEndsWhileTheWatchMoves) {
  constexpr int kRuns = 4000;
  host::AsyncRuntime runtime({.worker_threads = 4, .blocking_threads = 1});
  RaceCount count;
  for (int i = 0; i < kRuns; ++i) runtime.coroutines().spawn(stops_test_run(count));
  {
    std::unique_lock lock(count.mutex);
    count.changed.wait_for(lock, std::chrono::seconds(30), [&] { return count.ended == kRuns; });
    EXPECT_EQ(count.ended, kRuns);
  }
  runtime.shutdown();
}

}  // namespace
}  // namespace kelvo::agent_runner
