#pragma once
// Collects a handle's changed paths until they have been quiet for the
// debounce, checking every debounce, then hands over the batch. A kernel
// overflow counts as a change under every root.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/fs_event_stream.h"

namespace kelvo::host {
class TimerService;
}

namespace kelvo::fs_watcher {

class Debouncer : public std::enable_shared_from_this<Debouncer> {
 public:
  using Batch = std::function<void(const std::vector<std::string>& changed)>;

  Debouncer(std::shared_ptr<host::TimerService> timers, std::chrono::milliseconds debounce,
            std::vector<std::string> roots, Batch batch);
  // Opens the stream and arms every root; the first root that cannot be
  // watched fails with its text.
  Expected<void, std::string> start(const platform::FsEventStreamFactory& streams, bool recursive,
                                    const std::string& handle_id);
  // No batch is handed over after this returns.
  void stop();

 private:
  void on_event(const platform::FsEvent& event);
  void check();

  std::shared_ptr<host::TimerService> timers_;
  std::chrono::milliseconds debounce_;
  std::vector<std::string> roots_;
  Batch batch_;
  std::unique_ptr<platform::FsEventStream> stream_;
  std::mutex deliver_mutex_;  // held while a batch is handed over
  std::mutex mutex_;
  std::vector<std::string> pending_;
  Clock::Monotonic last_event_{};
  bool check_scheduled_ = false;
  bool stopped_ = false;
};

}  // namespace kelvo::fs_watcher
