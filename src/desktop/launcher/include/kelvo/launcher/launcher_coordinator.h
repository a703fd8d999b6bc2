#pragma once
// Serialises "show" and "toggle" requests for the launcher and runs them on
// the main thread. Requests made during start-up (the initial
// "--show-on-start", second launches) are held until the last start-up step
// marks the coordinator ready; after that each request is drained at once.
// Thread-safe; the backend's `perform` is always called on the main thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/launcher/launcher_action.h"

namespace kelvo::launcher {

// The application as the coordinator sees it.
class LauncherBackend {
 public:
  virtual ~LauncherBackend() = default;
  // Queues `task` on the main thread; the error text when it cannot.
  virtual kelvo::Expected<void, std::string> run_on_main_thread(std::function<void()> task) = 0;
  // Shows or toggles the launcher; called on the main thread.
  virtual void perform(LauncherAction action) = 0;
};

class CoordinatorError {
 public:
  enum class Kind { AlreadyAttached, NotAttached, QueueFull, ScheduleFailed };

  explicit CoordinatorError(Kind kind, std::string backend_text = {})
      : kind_(kind), backend_text_(std::move(backend_text)) {}
  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string backend_text_;
};

class LauncherCoordinator : public std::enable_shared_from_this<LauncherCoordinator> {
 public:
  static constexpr std::size_t kMaxPending = 64;
  // Sets the backend once; starts a drain when one is due.
  kelvo::Expected<void, CoordinatorError> attach_app(std::shared_ptr<LauncherBackend> backend);
  kelvo::Expected<void, CoordinatorError> request(LauncherAction action);
  // Releases the held requests.
  kelvo::Expected<void, CoordinatorError> mark_ready();
  kelvo::Expected<void, CoordinatorError> schedule_drain_if_needed();

  bool ready() const;
  std::size_t pending() const;

 private:
  struct State {
    std::deque<LauncherAction> queue;
    std::shared_ptr<LauncherBackend> backend;
    bool ready = false;
    bool drain_scheduled = false;
  };

  // Called with `mutex_` held; releases it before asking the backend, whose
  // main-thread queue may run the task at once.
  kelvo::Expected<void, CoordinatorError> schedule_locked(std::unique_lock<std::mutex>& lock);
  void drain();

  mutable std::mutex mutex_;
  State state_;
};

}  // namespace kelvo::launcher
