#pragma once
// Where coroutine tasks run: the async runtime's workers. A task suspended on
// I/O holds no thread. A task still suspended when the runtime stops is
// destroyed, which releases everything its frame holds.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <stdexcept>

namespace kelvo::host {

// The owner's way to abandon a task started by spawn_cancellable.
class TaskCancellation {
 public:
  virtual ~TaskCancellation() = default;
  // From any thread, any number of times; once the task has ended, nothing.
  virtual void cancel() = 0;
};

class CoroutineSpawner {
 public:
  virtual ~CoroutineSpawner() = default;
  // Starts `task` on a worker; an exception escaping it is logged.
  virtual void spawn(boost::asio::awaitable<void> task) = 0;
  // Starts `task` bound to a cancellation signal: cancel() ends the wait the
  // task is in at once (a socket's or timer's wait completes with
  // operation_aborted, a wait made cancellable by await_callback runs its
  // cancel step), and every later co_await of the task throws, so it unwinds
  // and its frame releases what it holds. Blocking work already handed to the
  // blocking pool runs to its end; the task does not resume for its result.
  // The task's steps run one at a time, never two at once.
  virtual std::shared_ptr<TaskCancellation> spawn_cancellable(boost::asio::awaitable<void> task) {
    (void)task;
    throw std::logic_error("this spawner cannot cancel its tasks");
  }
};

}  // namespace kelvo::host
