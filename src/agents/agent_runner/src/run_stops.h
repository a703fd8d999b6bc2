#pragma once
// The races of a run: a wait (a model turn, a chunk, a tool call) against
// whatever ends it early. The losing side is dropped at once: its waits end,
// its guards run as destructors, its sockets close, its children are killed.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <optional>
#include <variant>

#include "kelvo/agent_runner/run_channels.h"

namespace kelvo::agent_runner {

enum class RunStop { Cancelled, Overflow, Deadline, Idle };

struct StopWatch {
  const CancelFlagReceiver* cancel = nullptr;
  MailboxReceiver<bool>* overflow = nullptr;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::optional<std::chrono::milliseconds> idle = std::nullopt;  // from the start of this wait
};

// Ends with the first stop that happens; never if none can.
boost::asio::awaitable<RunStop> wait_for_stop(StopWatch watch);

// Ends at `at`, or when abandoned.
boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point at);

template <class T>
boost::asio::awaitable<std::variant<T, RunStop>> race_with_stops(boost::asio::awaitable<T> work,
                                                                 StopWatch watch) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto stops = wait_for_stop(watch);
  auto race = std::move(work) || std::move(stops);
  auto first = co_await std::move(race);
  if (first.index() == 0)
    co_return std::variant<T, RunStop>(std::in_place_index<0>, std::move(std::get<0>(first)));
  co_return std::variant<T, RunStop>(std::in_place_index<1>, std::get<1>(first));
}

}  // namespace kelvo::agent_runner
