#pragma once
// An executor that only queues: tests decide when (and whether) tasks run.

#include <deque>
#include <functional>

#include "kelvo/host/ipc_message.h"

namespace kelvo::ipc {

class QueuedExecutor final : public kelvo::host::TaskExecutor {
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

}  // namespace kelvo::ipc
