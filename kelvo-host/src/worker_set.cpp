#include "worker_set.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kelvo::host {

namespace asio = boost::asio;

// A thread that was never started has an id equal to no running thread's, so it falls to the
// joinable() test and is skipped.
void join_unless_own(std::thread& thread) {
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else if (thread.joinable()) {
    thread.join();
  }
}

WorkerSet::Counted::Counted(Load load) : load_(std::move(load)) { load_->fetch_add(1); }

WorkerSet::Counted::~Counted() {
  // A moved-from hold has a null load_, so one hand-over is subtracted once however often the hold
  // moves.
  if (load_) load_->fetch_sub(1);
}

WorkerSet::WorkerSet(std::size_t threads) {
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    // Making a timer makes the context's reactor, now rather than at its
    // first socket or timer, so the descriptors the runtime holds do not grow
    // as each worker first takes one.
    const asio::steady_timer reactor_made_now(workers_.back()->context);
  }
  for (auto& worker : workers_) {
    worker->thread = std::thread([worker = worker.get()] {
      WorkerStep::of_this_thread() = &worker->step_began;
      worker->context.run();
    });
  }
  watcher_ = std::thread([this] { watch(); });
}

WorkerSet::~WorkerSet() {
  stop();
  for (auto& worker : workers_) worker->context.shut_down();
}

void WorkerSet::post(std::function<void()> task) {
  auto handed = hand_over();
  // The hold lives in the handler, so the load drops when the handler is destroyed, whether it ran
  // or not.
  asio::post(handed.executor, [task = std::move(task), counted = std::move(handed.counted)] {
    const WorkerStep step;
    run_guarded(task);
  });
}

WorkerSet::Handed WorkerSet::hand_over() {
  Worker* least = workers_.front().get();
  std::size_t least_load = least->load->load(std::memory_order_relaxed);
  // An idle worker ends the search, and the strict comparison keeps the first on a tie: loads 2,
  // 1, 1 pick the second worker.
  for (std::size_t i = 1; i < workers_.size() && least_load != 0; ++i) {
    const std::size_t load = workers_[i]->load->load(std::memory_order_relaxed);
    if (load < least_load) {
      least = workers_[i].get();
      least_load = load;
    }
  }
  return Handed{least->context.get_executor(), Counted(least->load)};
}

void WorkerSet::watch() {
  std::unique_lock lock(watch_mutex_);
  while (!watch_stop_.wait_for(lock, kWatchPeriod, [this] { return stopping_; })) {
    for (auto& worker : workers_) {
      const std::int64_t began = worker->step_began.load(std::memory_order_relaxed);
      if (began != 0 && began == worker->seen_began && !worker->standing_in.load())
        stand_in_for(*worker, began);
      worker->seen_began = began;
    }
  }
}

void WorkerSet::stand_in_for(Worker& worker, std::int64_t began) {
  if (worker.stand_in.joinable()) worker.stand_in.join();  // the last one has ended
  worker.standing_in = true;
  worker.stand_in = std::thread([&worker, began] {
    while (worker.step_began.load(std::memory_order_relaxed) == began && !worker.context.stopped())
      worker.context.run_for(kWatchPeriod);
    worker.standing_in = false;
  });
}

void WorkerSet::stop() {
  std::lock_guard lock(stop_mutex_);
  if (stopped_) return;
  stopped_ = true;
  {
    // Set under the mutex, so the watcher cannot miss the notification between testing stopping_
    // and going to sleep.
    std::lock_guard watching(watch_mutex_);
    stopping_ = true;
  }
  watch_stop_.notify_all();
  watcher_.join();
  for (auto& worker : workers_) {
    worker->work.reset();
    worker->context.stop();
  }
  for (auto& worker : workers_) {
    join_unless_own(worker->thread);
    join_unless_own(worker->stand_in);
  }
}

}  // namespace kelvo::host
