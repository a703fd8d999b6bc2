#pragma once
// The multi-thread async runtime: a pool of worker threads for asynchronous
// commands and service tasks, and a separate blocking pool for file I/O,
// SQLite and child processes, so slow work never starves the workers.
// A task stays on the worker it was handed to, the least loaded one; a worker
// held in one step for long has its other tasks run by a stand-in thread.

#include <cstddef>
#include <functional>
#include <memory>

#include "kelvo/host/ipc_message.h"

namespace kelvo::host {

class CoroutineSpawner;

struct AsyncRuntimeOptions {
  std::size_t worker_threads = 4;
  std::size_t blocking_threads = 8;
};

class AsyncRuntime final : public TaskExecutor {
 public:
  explicit AsyncRuntime(AsyncRuntimeOptions options = {});
  // Stops both pools; tasks not yet started are dropped, running ones are
  // waited for.
  ~AsyncRuntime() override;
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Runs a task on the least loaded worker. An exception escaping it is
  // logged; the worker survives.
  void post(std::function<void()> task) override;
  // Runs a task on the blocking pool.
  void post_blocking(std::function<void()> task);
  // The blocking pool as an executor of its own.
  TaskExecutor& blocking();
  // Coroutines on the workers (kelvo/host/coroutine_spawner.h).
  CoroutineSpawner& coroutines();

  // Stops accepting work and joins every thread. Idempotent. Called from one
  // of the runtime's own tasks, it cannot wait for that task's thread.
  void shutdown();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::host
