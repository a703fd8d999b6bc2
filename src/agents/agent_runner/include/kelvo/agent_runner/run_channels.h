#pragma once
// The hand-offs between a waiting run and the commands that answer it.
// Senders never wait and may be used from any thread; a receiver's wait
// holds no thread, and when the waiting task is cancelled the wait ends at
// once. Each is a small mutex-guarded state shared by its two ends.
//
// - Mailbox<T>: first-in, first-out, unbounded. push fails, handing the value
//   back, once the receiver is gone; after the last sender is gone the
//   receiver still gets what was queued, then the end (nullopt). A one-shot
//   channel is a mailbox whose sender pushes once.
// - CancelFlag: a boolean that only turns true; its waiters wake when it is
//   set or when its last sender is gone.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kelvo/host/await_callback.h"

namespace kelvo::agent_runner {

namespace detail {

template <class T>
struct MailboxState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  host::Completion<std::optional<T>> waiter;  // at most one: one receiver

  // Called with the mutex held; hands the waiter its answer outside it.
  host::Completion<std::optional<T>> take_waiter_if_ready(std::optional<T>& answer) {
    if (!waiter) return {};
    if (!queue.empty()) {
      answer = std::move(queue.front());
      queue.pop_front();
    } else if (senders != 0) {
      return {};
    }
    return std::exchange(waiter, {});
  }
};

}  // namespace detail

template <class T>
class MailboxSender;
template <class T>
class MailboxReceiver;

template <class T>
std::pair<MailboxSender<T>, MailboxReceiver<T>> make_mailbox();

template <class T>
class MailboxSender {
 public:
  MailboxSender() = default;
  MailboxSender(const MailboxSender& other) : state_(other.state_) { add(); }
  MailboxSender(MailboxSender&& other) noexcept = default;
  MailboxSender& operator=(MailboxSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~MailboxSender() { release(); }

  // The value back when the receiver is gone.
  std::optional<T> push(T value) const {
    if (!state_) return value;
    host::Completion<std::optional<T>> wake;
    std::optional<T> answer;
    {
      const std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return value;
      state_->queue.push_back(std::move(value));
      wake = state_->take_waiter_if_ready(answer);
    }
    if (wake) wake(std::move(answer));
    return std::nullopt;
  }

 private:
  friend std::pair<MailboxSender<T>, MailboxReceiver<T>> make_mailbox<T>();
  explicit MailboxSender(std::shared_ptr<detail::MailboxState<T>> state)
      : state_(std::move(state)) {
    add();
  }
  void add() {
    if (!state_) return;
    const std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    host::Completion<std::optional<T>> wake;
    std::optional<T> answer;
    {
      const std::lock_guard lock(state_->mutex);
      --state_->senders;
      wake = state_->take_waiter_if_ready(answer);
    }
    if (wake) wake(std::move(answer));
    state_.reset();
  }

  std::shared_ptr<detail::MailboxState<T>> state_;
};

template <class T>
class MailboxReceiver {
 public:
  MailboxReceiver() = default;
  MailboxReceiver(const MailboxReceiver&) = delete;
  MailboxReceiver& operator=(const MailboxReceiver&) = delete;
  MailboxReceiver(MailboxReceiver&& other) noexcept = default;
  MailboxReceiver& operator=(MailboxReceiver&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~MailboxReceiver() { release(); }

  // The next value, or nullopt at the end. A cancelled wait answers nullopt.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto state = state_;
    auto start = [state](host::Completion<std::optional<T>> done) {
      std::optional<T> answer;
      host::Completion<std::optional<T>> wake;
      {
        const std::lock_guard lock(state->mutex);
        state->waiter = std::move(done);
        wake = state->take_waiter_if_ready(answer);
      }
      if (wake) wake(std::move(answer));
    };
    auto on_cancel = [state] {
      host::Completion<std::optional<T>> wake;
      {
        const std::lock_guard lock(state->mutex);
        wake = std::exchange(state->waiter, {});
      }
      if (wake) wake(std::nullopt);
    };
    auto wait = host::await_callback<std::optional<T>>(std::move(start), std::move(on_cancel));
    auto value = co_await std::move(wait);
    co_return value;
  }

  // Without waiting: the next queued value, if any.
  std::optional<T> try_receive() {
    const std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    auto value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

 private:
  friend std::pair<MailboxSender<T>, MailboxReceiver<T>> make_mailbox<T>();
  explicit MailboxReceiver(std::shared_ptr<detail::MailboxState<T>> state)
      : state_(std::move(state)) {}
  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      const std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::MailboxState<T>> state_;
};

template <class T>
std::pair<MailboxSender<T>, MailboxReceiver<T>> make_mailbox() {
  auto state = std::make_shared<detail::MailboxState<T>>();
  return {MailboxSender<T>(state), MailboxReceiver<T>(state)};
}

namespace detail {
struct CancelFlagState {
  std::mutex mutex;
  bool set = false;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::vector<host::Completion<bool>> waiters;
};
}  // namespace detail

class CancelFlagReceiver;

class CancelFlagSender {
 public:
  CancelFlagSender() = default;
  CancelFlagSender(const CancelFlagSender& other);
  CancelFlagSender(CancelFlagSender&& other) noexcept = default;
  CancelFlagSender& operator=(CancelFlagSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~CancelFlagSender();

  void set() const;

 private:
  friend std::pair<CancelFlagSender, CancelFlagReceiver> make_cancel_flag();
  explicit CancelFlagSender(std::shared_ptr<detail::CancelFlagState> state);
  std::shared_ptr<detail::CancelFlagState> state_;
};

class CancelFlagReceiver {
 public:
  CancelFlagReceiver() = default;
  CancelFlagReceiver(CancelFlagReceiver&&) noexcept = default;
  CancelFlagReceiver& operator=(CancelFlagReceiver&&) noexcept = default;
  CancelFlagReceiver(const CancelFlagReceiver&) = delete;
  CancelFlagReceiver& operator=(const CancelFlagReceiver&) = delete;
  ~CancelFlagReceiver();

  bool is_set() const;
  // Ends when the flag is set or its last sender is gone; a cancelled wait ends too.
  boost::asio::awaitable<void> wait() const;

 private:
  friend std::pair<CancelFlagSender, CancelFlagReceiver> make_cancel_flag();
  explicit CancelFlagReceiver(std::shared_ptr<detail::CancelFlagState> state)
      : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelFlagState> state_;
};

std::pair<CancelFlagSender, CancelFlagReceiver> make_cancel_flag();

}  // namespace kelvo::agent_runner
