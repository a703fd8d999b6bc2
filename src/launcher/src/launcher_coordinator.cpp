#include "kelvo/launcher/launcher_coordinator.h"

#include <utility>

#include "kelvo/base/log.h"

namespace kelvo::launcher {
namespace {
constexpr std::string_view kLogSource = "kelvo::launcher";
}  // namespace

std::string CoordinatorError::message() const {
  switch (kind_) {
    case Kind::already_attached: return "launcher coordinator already attached";
    case Kind::not_attached: return "launcher coordinator is not attached";
    case Kind::queue_full: return "launcher coordinator queue is full";
    case Kind::schedule_failed: return "failed to schedule launcher action: " + backend_text_;
  }
  return {};
}

kelvo::Expected<void, CoordinatorError> LauncherCoordinator::attach_app(
    std::shared_ptr<LauncherBackend> backend) {
  std::unique_lock lock(mutex_);
  if (state_.backend) return kelvo::Unexpected(CoordinatorError(CoordinatorError::Kind::already_attached));
  state_.backend = std::move(backend);
  return schedule_locked(lock);
}

kelvo::Expected<void, CoordinatorError> LauncherCoordinator::request(LauncherAction action) {
  std::unique_lock lock(mutex_);
  if (state_.queue.size() >= kMaxPending) {
    lock.unlock();
    CoordinatorError error(CoordinatorError::Kind::queue_full);
    kelvo::log_warn(kLogSource, "[launcher] " + error.message() + "; dropping " + std::string(to_string(action)));
    return kelvo::Unexpected(std::move(error));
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
  if (!state_.ready || state_.queue.empty() || !state_.backend || state_.drain_scheduled) return {};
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
  CoordinatorError error(CoordinatorError::Kind::schedule_failed, scheduled.error());
  kelvo::log_warn(kLogSource, "[launcher] " + error.message());
  return kelvo::Unexpected(std::move(error));
}

void LauncherCoordinator::drain() {
  std::deque<LauncherAction> actions;
  std::shared_ptr<LauncherBackend> backend;
  {
    std::lock_guard lock(mutex_);
    actions.swap(state_.queue);
    state_.drain_scheduled = false;
    backend = state_.backend;
  }
  // Requests made while these run schedule a drain of their own, which the
  // main thread runs after this one, so the order holds.
  for (LauncherAction action : actions) backend->perform(action);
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
