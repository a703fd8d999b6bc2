#pragma once
// Executors for tests that drive a router or a scheduler without a runtime.

#include <deque>
#include <functional>

#include "kelvo/host/ipc_message.h"

namespace kelvo::testing {

// Runs each task at once, so async commands reply before handle() returns.
struct InlineExecutor final : host::TaskExecutor {
  void post(std::function<void()> task) override { task(); }
};

// Only queues: the test decides when (and whether) tasks run.
class QueuedExecutor final : public host::TaskExecutor {
 public:
  void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }

  void run_all() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }

  std::deque<std::function<void()>> tasks;
};

}  // namespace kelvo::testing
