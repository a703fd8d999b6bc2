/*
 * A one-way cancel flag shared by any number of senders and a receiver that can poll it or suspend
 * on it. Both ends hold one state whose mutex guards the flag, the sender count and the waiters. A
 * wait ends when the flag is set or the last sender goes away, so it cannot hang on a flag nobody
 * can set.
 */
#include "kelvo/agent_runner/run_channels.h"

namespace kelvo::agent_runner {

namespace {

// The caller must hold the mutex. Swapping the list out lets the completions run after unlocking
// and ensures each is taken once.
std::vector<host::Completion<bool>> take_cancel_waiters(detail::CancelFlagState& state) {
  std::vector<host::Completion<bool>> waiters;
  waiters.swap(state.waiters);
  return waiters;
}

}  // namespace

CancelFlagSender::CancelFlagSender(std::shared_ptr<detail::CancelFlagState> state)
    : state_(std::move(state)) {
  const std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

CancelFlagSender::CancelFlagSender(const CancelFlagSender& other) : state_(other.state_) {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// The last sender to go wakes the waiters without setting the flag, so is_set() still tells a real
// cancel from an abandoned one.
CancelFlagSender::~CancelFlagSender() {
  if (!state_) return;
  std::vector<host::Completion<bool>> waiters;
  {
    const std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) waiters = take_cancel_waiters(*state_);
  }
  // Run outside the lock, so a completion that takes the same mutex cannot deadlock.
  for (auto& wake : waiters) wake(true);
}

void CancelFlagSender::set() const {
  if (!state_) return;
  std::vector<host::Completion<bool>> waiters;
  {
    const std::lock_guard lock(state_->mutex);
    // Once the receiver is gone the flag stays as it was.
    if (!state_->receiver_alive) return;
    state_->set = true;
    waiters = take_cancel_waiters(*state_);
  }
  for (auto& wake : waiters) wake(true);
}

CancelFlagReceiver::~CancelFlagReceiver() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
}

bool CancelFlagReceiver::is_set() const {
  const std::lock_guard lock(state_->mutex);
  return state_->set;
}

boost::asio::awaitable<void> CancelFlagReceiver::wait() const {
  // The callbacks hold their own reference, so the state outlives the receiver if need be.
  auto state = state_;
  auto start = [state](host::Completion<bool> done) {
    bool ready = false;
    {
      const std::lock_guard lock(state->mutex);
      // Tested and enqueued under one lock; otherwise a set() between the two steps would find no
      // waiter and the wake would be lost.
      ready = state->set || state->senders == 0;
      if (!ready) state->waiters.push_back(std::move(done));
    }
    if (ready) done(true);
  };
  auto on_cancel = [state] {
    std::vector<host::Completion<bool>> waiters;
    {
      const std::lock_guard lock(state->mutex);
      waiters = take_cancel_waiters(*state);
    }
    // Only one task waits on a run's flag, so every waiter here is this one.
    for (auto& wake : waiters) wake(false);
  };
  auto waiting = host::await_callback<bool>(std::move(start), std::move(on_cancel));
  co_await std::move(waiting);
}

std::pair<CancelFlagSender, CancelFlagReceiver> make_cancel_flag() {
  auto state = std::make_shared<detail::CancelFlagState>();
  return {CancelFlagSender(state), CancelFlagReceiver(state)};
}

}  // namespace kelvo::agent_runner
