#pragma once
// A broadcast channel of bounded capacity: every receiver gets every value
// sent after it subscribed, in order; one that falls more than `capacity`
// values behind loses the oldest and learns how many on its next receive.
// Sending with no receiver drops the value. Thread-safe; each receiver is
// awaited by one coroutine at a time, holding no thread while it waits.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "kelvo/host/await_callback.h"

namespace kelvo::host {

struct BroadcastLagged {
  std::size_t missed = 0;
};

template <class T>
class Broadcast {
 public:
  using Received = std::variant<T, BroadcastLagged>;

  class Receiver {
   public:
    // The next value, or how many were lost since the last receive.
    boost::asio::awaitable<Received> recv() {
      auto state = state_;
      auto waiting = await_callback<std::optional<Received>>(
          [state](Completion<std::optional<Received>> resume) {
            std::unique_lock guard(state->mutex);
            if (auto ready = state->take()) {
              guard.unlock();
              resume(std::move(ready));
              return;
            }
            state->waiter = std::move(resume);
          },
          [state] {
            Completion<std::optional<Received>> waiter;
            {
              std::lock_guard guard(state->mutex);
              waiter = std::move(state->waiter);
              state->waiter = nullptr;
            }
            if (waiter) waiter(std::nullopt);
          });
      auto got = co_await std::move(waiting);
      // Only a cancelled wait ends empty, and its task unwinds at its next wait.
      co_return got ? std::move(*got) : Received(BroadcastLagged{0});
    }

   private:
    friend class Broadcast;
    struct State {
      std::mutex mutex;
      std::size_t capacity = 0;
      std::deque<T> queue;
      std::size_t missed = 0;
      Completion<std::optional<Received>> waiter;

      std::optional<Received> take() {
        if (missed > 0) return Received(BroadcastLagged{std::exchange(missed, 0)});
        if (queue.empty()) return std::nullopt;
        Received out(std::move(queue.front()));
        queue.pop_front();
        return out;
      }
    };
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit Broadcast(std::size_t capacity) : capacity_(capacity) {}

  Receiver subscribe() {
    auto state = std::make_shared<typename Receiver::State>();
    state->capacity = capacity_;
    std::lock_guard guard(mutex_);
    receivers_.push_back(state);
    return Receiver(std::move(state));
  }

  void send(const T& value) {
    std::vector<std::shared_ptr<typename Receiver::State>> live;
    {
      std::lock_guard guard(mutex_);
      std::erase_if(receivers_, [](const auto& weak) { return weak.expired(); });
      for (const auto& weak : receivers_)
        if (auto state = weak.lock()) live.push_back(std::move(state));
    }
    for (const auto& state : live) {
      Completion<std::optional<Received>> waiter;
      std::optional<Received> ready;
      {
        std::lock_guard guard(state->mutex);
        state->queue.push_back(value);
        if (state->queue.size() > state->capacity) {
          state->queue.pop_front();
          ++state->missed;
        }
        if (state->waiter) {
          waiter = std::move(state->waiter);
          state->waiter = nullptr;
          ready = state->take();
        }
      }
      if (waiter) waiter(std::move(ready));
    }
  }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<typename Receiver::State>> receivers_;
};

}  // namespace kelvo::host
