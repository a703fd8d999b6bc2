/*
 * Runs posted jobs one at a time, in the order posted, on a detached thread. That thread and the
 * CalendarWorker share ownership of the queue, so the destructor need not wait: it drops the
 * waiting jobs, and a job already running ends on a queue that still exists.
 */
#include "kelvo/platform/calendar_worker.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kelvo::platform::calendar {

struct CalendarWorker::Queue {
  std::mutex mutex;
  std::condition_variable changed;
  struct Job {
    std::function<void()> run;
    std::function<bool()> abandoned;
  };
  std::deque<Job> jobs;
  std::size_t capacity = 0;
  bool stopping = false;
};

namespace {

void run_calendar_jobs(const std::shared_ptr<CalendarWorker::Queue>& queue) {
  ::pthread_setname_np(::pthread_self(), "kelvo-eventkit");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(queue->mutex);
      queue->changed.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
      if (queue->stopping) return;
      job = std::move(queue->jobs.front().run);
      queue->jobs.pop_front();
    }
    // Runs without the lock, so post and the destructor are not held up by a long job.
    job();
  }
}

}  // namespace

CalendarWorker::CalendarWorker(std::size_t capacity) : queue_(std::make_shared<Queue>()) {
  queue_->capacity = capacity;
  std::thread([queue = queue_] { run_calendar_jobs(queue); }).detach();
}

CalendarWorker::~CalendarWorker() {
  std::lock_guard lock(queue_->mutex);
  queue_->stopping = true;
  queue_->jobs.clear();
  queue_->changed.notify_all();
}

bool CalendarWorker::post(std::function<void()> job, std::function<bool()> abandoned) {
  std::lock_guard lock(queue_->mutex);
  // Only a full queue is searched for abandoned jobs. With room for two and one of two abandoned,
  // that one goes and the new job fits. The check runs under the lock, so it must not call post.
  if (queue_->jobs.size() >= queue_->capacity)
    std::erase_if(queue_->jobs,
                  [](const Queue::Job& queued) { return queued.abandoned && queued.abandoned(); });
  if (queue_->stopping || queue_->jobs.size() >= queue_->capacity) return false;
  queue_->jobs.push_back({std::move(job), std::move(abandoned)});
  queue_->changed.notify_one();
  return true;
}

}  // namespace kelvo::platform::calendar
