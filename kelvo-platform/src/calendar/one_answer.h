#pragma once
// One value handed over from a store's callback, which may come from any
// thread, late or never: the waiting side takes it within a time or gives up.
// A callback dropped unanswered ends the wait at once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvo::platform::calendar::detail {

template <class T>
class OneAnswer {
 public:
  // A late call, after the wait gave up, is dropped.
  std::function<void(T)> callback() {
    auto sender = std::make_shared<Sender>(state_);
    return [sender](T value) { sender->send(std::move(value)); };
  }

  std::optional<T> wait_for(std::chrono::nanoseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->value || state_->released; });
    return std::move(state_->value);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool released = false;
  };
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
      state_->changed.notify_all();
    }
    void send(T value) {
      std::lock_guard lock(state_->mutex);
      if (!state_->value) state_->value = std::move(value);
      state_->changed.notify_all();
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kelvo::platform::calendar::detail
