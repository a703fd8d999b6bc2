#pragma once
// The main thread's task queue: every window change and every synchronous
// command runs here. The thread that calls run() (or run_pending()) becomes
// the main thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "kelvo/host/ipc_message.h"

namespace kelvo::host {

class MainLoop final : public TaskExecutor {
 public:
  // Queues a task; callable from any thread. Tasks run in posting order.
  // An exception escaping a task is logged and the loop goes on.
  void post(std::function<void()> task) override;

  // Runs tasks until quit() is called; the calling thread is the main
  // thread meanwhile. Tasks still queued at quit stay queued.
  void run();
  // Ends run() after the task in progress; callable from any thread.
  void quit();

  // Runs the tasks queued now and those they queue, until the queue is
  // empty, on the calling thread (for tests). Answers how many ran.
  std::size_t run_pending();

  bool is_main_thread() const;
  // Ends the process with a message when called off the main thread:
  // code bound to the main thread calls this first.
  void assert_main_thread(const char* what) const;

 private:
  bool run_one(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_requested_ = false;
  // Read by every main-thread assertion, from any thread: not behind the
  // queue's lock, which posting threads contend for.
  std::atomic<std::thread::id> main_thread_;
};

}  // namespace kelvo::host
