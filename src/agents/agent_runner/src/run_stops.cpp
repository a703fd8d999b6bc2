/*
 * Turns cancellation, overflow and time limits into awaitables that each end with a RunStop, and
 * races those a StopWatch asks for. The race cancels the losers and completes only after they have
 * ended, so each branch here must react to its own cancellation.
 */
#include "run_stops.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace kelvo::agent_runner {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

boost::asio::awaitable<RunStop> stop_when_cancelled(const CancelFlagReceiver* cancel) {
  auto waiting = cancel->wait();
  co_await std::move(waiting);
  co_return RunStop::Cancelled;
}

// Any received value counts as an overflow, whatever the bool holds; an empty receive means the
// sender is gone.
boost::asio::awaitable<RunStop> stop_on_overflow(MailboxReceiver<bool>* overflow) {
  for (;;) {
    auto next = overflow->receive();
    auto signalled = co_await std::move(next);
    if (signalled) co_return RunStop::Overflow;
    // The turn's sender is gone: no overflow can come any more. The turn may
    // have ended the race already: the wait below would start after its
    // cancellation and never see it.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none)
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    // Returning here would win the race with a stop that never happened, so the branch parks until
    // it is cancelled.
    auto never = sleep_until(std::chrono::steady_clock::time_point::max());
    co_await std::move(never);
  }
}

boost::asio::awaitable<RunStop> stop_at(std::chrono::steady_clock::time_point at, RunStop why) {
  auto sleeping = sleep_until(at);
  co_await std::move(sleeping);
  co_return why;
}

}  // namespace

boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point at) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, at);
  auto waiting = timer.async_wait(boost::asio::use_awaitable);
  co_await std::move(waiting);
}

boost::asio::awaitable<RunStop> wait_for_stop(StopWatch watch) {
  auto idle_at = watch.idle ? std::chrono::steady_clock::now() + *watch.idle
                            : std::chrono::steady_clock::time_point::max();
  // Only the earlier limit gets a timer: idle of 500 ms with a deadline 2 s away ends as Idle,
  // while a tie goes to Deadline.
  const bool idle_first = idle_at < watch.deadline;
  auto timed = stop_at(idle_first ? idle_at : watch.deadline,
                       idle_first ? RunStop::Idle : RunStop::Deadline);
  if (watch.cancel && watch.overflow) {
    auto race =
        stop_when_cancelled(watch.cancel) || stop_on_overflow(watch.overflow) || std::move(timed);
    auto first = co_await std::move(race);
    // The variant index names the winning branch, but each alternative is a RunStop, so the visit
    // simply unwraps it.
    co_return std::visit([](RunStop stop) { return stop; }, first);
  }
  if (watch.cancel) {
    auto race = stop_when_cancelled(watch.cancel) || std::move(timed);
    auto first = co_await std::move(race);
    co_return std::visit([](RunStop stop) { return stop; }, first);
  }
  if (watch.overflow) {
    auto race = stop_on_overflow(watch.overflow) || std::move(timed);
    auto first = co_await std::move(race);
    co_return std::visit([](RunStop stop) { return stop; }, first);
  }
  auto only = co_await std::move(timed);
  co_return only;
}

}  // namespace kelvo::agent_runner
