#include "kelvo/launcher/launcher_coordinator.h"

#include <utility>

#include "kelvo/base/log.h"
#include "log_source.h"

namespace kelvo::launcher {
namespace {

// How log lines name an action.
std::string debug_text(LauncherAction action) {
  return action == LauncherAction::Show ? "Show" : "Toggle";
}
}  // namespace

std::string CoordinatorError::message() const {
  switch (kind_) {
    case Kind::AlreadyAttached:
      return "launcher coordinator already attached";
    case Kind::NotAttached:
      return "launcher coordinator is not attached";
    case Kind::QueueFull:
      return "launcher coordinator queue is full";
    case Kind::ScheduleFailed:
      return "failed to schedule launcher action: " + backend_text_;
  }
  return {};
}

kelvo::Expected<void, CoordinatorError> LauncherCoordinator::attach_app(
    std::shared_ptr<LauncherBackend> backend) {
  std::unique_lock lock(mutex_);
  if (state_.backend)
    return kelvo::Unexpected(CoordinatorError(CoordinatorError::Kind::AlreadyAttached));
  state_.backend = std::move(backend);
  return schedule_locked(lock);
}

kelvo::Expected<void, CoordinatorError> LauncherCoordinator::request(LauncherAction action) {
  std::unique_lock lock(mutex_);
  if (state_.queue.size() >= kMaxPending) {
    lock.unlock();
    kelvo::log_warn(kLogSource,
                    "[launcher] dropping " + debug_text(action) + ": coordinator queue is full");
    return kelvo::Unexpected(CoordinatorError(CoordinatorError::Kind::QueueFull));
  }
  state_.queue.push_back(action);
  return schedule_locked(lock);
}

kelvo::Expected<void, CoordinatorError> LauncherCoordinator::mark_ready() {
  std::unique_lock lock(mutex_);
  state_.ready = true;
  return schedule_locked(lock);
}

kelvo::Expected<void, CoordinatorError> LauncherCoordinator::schedule_drain_if_needed() {
  std::unique_lock lock(mutex_);
  return schedule_locked(lock);
}

kelvo::Expected<void, CoordinatorError> LauncherCoordinator::schedule_locked(
    std::unique_lock<std::mutex>& lock) {
  if (!state_.ready || state_.queue.empty() || state_.drain_scheduled) return {};
  // Ready with work but nowhere to run it: the actions stay until a backend comes.
  if (!state_.backend)
    return kelvo::Unexpected(CoordinatorError(CoordinatorError::Kind::NotAttached));
  state_.drain_scheduled = true;
  auto backend = state_.backend;
  lock.unlock();

  std::weak_ptr<LauncherCoordinator> self = weak_from_this();
  auto scheduled = backend->run_on_main_thread([self] {
    if (auto coordinator = self.lock()) coordinator->drain();
  });
  if (scheduled) return {};

  lock.lock();
  state_.drain_scheduled = false;
  lock.unlock();
  kelvo::log_warn(kLogSource,
                  "[launcher] failed to schedule coordinator drain: " + scheduled.error());
  return kelvo::Unexpected(
      CoordinatorError(CoordinatorError::Kind::ScheduleFailed, scheduled.error()));
}

void LauncherCoordinator::drain() {
  std::shared_ptr<LauncherBackend> backend;
  {
    std::lock_guard lock(mutex_);
    backend = state_.backend;
  }
  // However this drain ends, the next request may schedule another.
  struct DrainGuard {
    LauncherCoordinator& coordinator;
    ~DrainGuard() {
      std::lock_guard lock(coordinator.mutex_);
      coordinator.state_.drain_scheduled = false;
    }
  } guard{*this};

  // One action at a time, taken under the lock that also sees the queue
  // empty: a request made meanwhile (even by an action) runs in this drain.
  while (true) {
    LauncherAction action;
    {
      std::lock_guard lock(mutex_);
      if (state_.queue.empty()) {
        state_.drain_scheduled = false;
        return;
      }
      action = state_.queue.front();
      state_.queue.pop_front();
    }
    try {
      backend->perform(action);
    } catch (const std::exception& e) {
      kelvo::log_warn(kLogSource, "[launcher] " + debug_text(action) + " failed: " + e.what());
    } catch (...) {
      kelvo::log_warn(kLogSource, "[launcher] " + debug_text(action) + " failed");
    }
  }
}

bool LauncherCoordinator::ready() const {
  std::lock_guard lock(mutex_);
  return state_.ready;
}

std::size_t LauncherCoordinator::pending() const {
  std::lock_guard lock(mutex_);
  return state_.queue.size();
}

}  // namespace kelvo::launcher
