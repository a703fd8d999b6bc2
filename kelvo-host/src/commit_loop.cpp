/*
 * Queues one-shot callbacks and runs them when commit() is called: pre-commit handlers each time,
 * after-presentation hooks only if painted() was called since the last commit took its work.
 */
#include "kelvo/host/commit_loop.h"

namespace kelvo::host {

bool CommitLoop::add_pre_commit(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  if (refuse_) return false;
  pre_commit_.push_back(std::move(handler));
  return true;
}

void CommitLoop::add_after_presentation(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  after_presentation_.push_back(std::move(hook));
}

void CommitLoop::painted() {
  std::lock_guard lock(mutex_);
  painted_ = true;
}

std::size_t CommitLoop::commit() {
  std::vector<std::function<void()>> handlers;
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    // Swapping the queue out lets handlers run without the lock. A handler may therefore register
    // another, which waits for the next commit instead of extending this one.
    handlers.swap(pre_commit_);
    if (painted_) {
      hooks.swap(after_presentation_);
      painted_ = false;
    }
  }
  for (auto& handler : handlers) handler();
  for (auto& hook : hooks) hook();
  return handlers.size() + hooks.size();
}

std::size_t CommitLoop::pending_pre_commits() const {
  std::lock_guard lock(mutex_);
  return pre_commit_.size();
}

void CommitLoop::refuse_registrations(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

}  // namespace kelvo::host
