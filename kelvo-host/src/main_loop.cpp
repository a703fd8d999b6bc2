/*
 * Runs posted tasks one at a time, in posting order, on the thread that calls run() or
 * run_pending(). That thread becomes the main thread for the checks below. quit() lets the current
 * task finish and leaves later ones queued.
 */
#include "kelvo/host/main_loop.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "kelvo/base/guarded_work.h"

namespace kelvo::host {

void MainLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

// Expects the lock held and returns with it held, but releases it around the task so the task can
// call post() or quit().
bool MainLoop::run_one(std::unique_lock<std::mutex>& lock) {
  if (tasks_.empty()) return false;
  auto task = std::move(tasks_.front());
  tasks_.pop_front();
  lock.unlock();
  kelvo::run_logging_failure("kelvo::host", "[main_loop] task", task);
  lock.lock();
  return true;
}

void MainLoop::run() {
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  // Cleared on entry, so a quit() made before run() starts has no effect on it.
  quit_requested_ = false;
  while (!quit_requested_) {
    if (!run_one(lock)) wake_.wait(lock, [&] { return quit_requested_ || !tasks_.empty(); });
  }
}

void MainLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_requested_ = true;
  }
  wake_.notify_all();
}

std::size_t MainLoop::run_pending() {
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  std::size_t ran = 0;
  while (run_one(lock)) ++ran;
  return ran;
}

bool MainLoop::is_main_thread() const { return main_thread_.load() == std::this_thread::get_id(); }

void MainLoop::assert_main_thread(const char* what) const {
  if (is_main_thread()) return;
  std::fprintf(stderr, "%s must run on the main thread\n", what);
  std::abort();
}

}  // namespace kelvo::host
