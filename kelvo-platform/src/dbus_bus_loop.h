#pragma once
// One sd-bus connection served by a thread of its own: the thread dispatches
// incoming calls and signals; other threads reach the connection through
// `with`, which holds the same lock and wakes the thread afterwards, since
// sd-bus connections must not be used by two threads at once.

#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

class DbusBusLoop {
 public:
  // Connects to the bus at `address` as a client; the thread starts with `start`.
  static kelvo::Expected<std::unique_ptr<DbusBusLoop>, PlatformError> connect(
      const std::string& address);
  // The system bus at `address`, or the machine's when it is empty.
  static kelvo::Expected<std::unique_ptr<DbusBusLoop>, PlatformError> connect_system(
      const std::string& address);
  ~DbusBusLoop();
  DbusBusLoop(const DbusBusLoop&) = delete;
  DbusBusLoop& operator=(const DbusBusLoop&) = delete;

  // Starts dispatching; callbacks run on the loop's thread with the lock held.
  void start();
  // From a callback: runs `task` on the loop's thread once the lock is let
  // go, so it may call what takes other locks, or use the connection again.
  void defer(std::function<void()> task) { deferred_.push_back(std::move(task)); }
  // Runs `use` with the connection under the lock, then wakes the thread.
  template <class Use>
  auto with(Use&& use) {
    struct Wake {
      DbusBusLoop* loop;
      ~Wake() { loop->wake(); }
    } wake{this};
    std::lock_guard lock(mutex_);
    return use(bus_);
  }

 private:
  DbusBusLoop(sd_bus* bus, int wake_fd);
  static kelvo::Expected<std::unique_ptr<DbusBusLoop>, PlatformError> serve(
      sd_bus* bus, int opened, const std::string& which);
  void run();
  void wake();

  std::mutex mutex_;
  sd_bus* bus_;
  int wake_fd_;
  std::vector<std::function<void()>> deferred_;  // under mutex_
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// "what: strerror" for a negative errno of sd-bus.
PlatformError dbus_os_error(const std::string& what, int negative_errno);

}  // namespace kelvo::platform
