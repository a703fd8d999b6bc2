#pragma once
// The one long-lived thread ("kelvo-eventkit") on which every calendar store
// call runs, in the order posted: callers queue work and wait holding no
// thread. The queue is bounded, so a hung store cannot make it grow without
// limit; work still queued when dropped never runs.

#include <cstddef>
#include <functional>
#include <memory>

namespace kelvo::platform::calendar {

class CalendarWorker {
 public:
  explicit CalendarWorker(std::size_t capacity = 256);
  // Stops taking work; the thread ends after the job it runs, unjoined, so
  // a store call that hangs cannot hold up the program's exit.
  ~CalendarWorker();
  CalendarWorker(const CalendarWorker&) = delete;
  CalendarWorker& operator=(const CalendarWorker&) = delete;

  // False when the queue is full (or the worker is stopping): the job is dropped unrun.
  // Queued jobs whose `abandoned` answers true (their callers gave up) make
  // room first, unrun.
  bool post(std::function<void()> job, std::function<bool()> abandoned = {});

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace kelvo::platform::calendar
