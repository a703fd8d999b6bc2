#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "kelvo/host/timer_service.h"
#include "timer_state.h"

namespace kelvo::host {

struct SystemTimerService::Impl {
  struct Entry {
    std::shared_ptr<TimerState> state;
    std::function<void()> callback;
  };

  explicit Impl(TaskExecutor& executor) : executor(executor), thread([this] { loop(); }) {}

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (auto& [due, entry] : due_entries) entry.state->cancel();
      due_entries.clear();
    }
    wake.notify_all();
    thread.join();
  }

  void loop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (due_entries.empty()) {
        wake.wait(lock);
        continue;
      }
      auto first = due_entries.begin();
      if (first->first > clock.now()) {
        // A copy: wait_until reads the time again after waking, by when the
        // destructor may have freed the entry's node.
        const auto due = first->first;
        wake.wait_until(lock, due);
        continue;
      }
      Entry entry = std::move(first->second);
      due_entries.erase(first);
      if (entry.state->cancelled()) continue;
      lock.unlock();
      executor.post([entry = std::move(entry)] {
        if (entry.state->try_start()) entry.callback();
      });
      lock.lock();
    }
  }

  TaskExecutor& executor;
  SystemClock clock;
  std::mutex mutex;
  std::condition_variable wake;
  std::multimap<Clock::Monotonic, Entry> due_entries;
  bool stopping = false;
  std::thread thread;  // last: starts once everything above exists
};

SystemTimerService::SystemTimerService(TaskExecutor& executor)
    : impl_(std::make_unique<Impl>(executor)) {}

SystemTimerService::~SystemTimerService() = default;

TimerHandle SystemTimerService::schedule_after(std::chrono::nanoseconds delay,
                                               std::function<void()> callback) {
  auto state = std::make_shared<TimerState>();
  {
    std::lock_guard lock(impl_->mutex);
    auto due = impl_->clock.now() + std::chrono::duration_cast<Clock::Monotonic::duration>(delay);
    impl_->due_entries.emplace(due, Impl::Entry{state, std::move(callback)});
  }
  impl_->wake.notify_all();
  return TimerHandle(state);
}

const Clock& SystemTimerService::clock() const { return impl_->clock; }

}  // namespace kelvo::host
