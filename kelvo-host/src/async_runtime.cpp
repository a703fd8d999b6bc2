#include "kelvo/host/async_runtime.h"

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/base/log.h"
#include "kelvo/host/coroutine_spawner.h"
#include "serial_executor.h"
#include "worker_set.h"

namespace kelvo::host {
namespace {

namespace asio = boost::asio;

// One io_context served by a fixed set of threads: the blocking pool, whose
// work may wait long, so that any free thread takes what is queued.
class Pool final : public TaskExecutor {
 public:
  explicit Pool(std::size_t threads) : work_(asio::make_work_guard(context_)) {
    if (threads == 0) threads = 1;
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~Pool() override { stop(); }

  void post(std::function<void()> task) override {
    asio::post(context_, [task = std::move(task)] { run_guarded(task); });
  }

  void stop() {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) join_unless_own(thread);
  }

 private:
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::mutex stop_mutex_;
  bool stopped_ = false;
};

// The abort a cancelled task unwinds with is its expected end, not a fault to log.
bool cancelled_end(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// A task on a serial executor of its own, so that the signal is only ever
// emitted, and its slot only ever used, between two of the task's steps.
class SignalledTask final : public TaskCancellation,
                            public std::enable_shared_from_this<SignalledTask> {
 public:
  explicit SignalledTask(SerialExecutor strand) : strand_(std::move(strand)) {}

  void start(asio::awaitable<void> task, WorkerSet::Counted counted) {
    asio::co_spawn(strand_, std::move(task),
                   asio::bind_cancellation_slot(
                       signal_.slot(), [self = shared_from_this(),
                                        counted = std::move(counted)](std::exception_ptr error) {
                         self->ended_ = true;
                         // Later, once the task's frame is gone: the slot's
                         // handler is what its cancellation state points into.
                         asio::post(self->strand_, [self] { self->signal_.slot().clear(); });
                         if (error && !cancelled_end(error))
                           run_guarded([&] { std::rethrow_exception(error); });
                       }));
  }

  void cancel() override {
    asio::post(strand_, [self = shared_from_this()] {
      if (!self->ended_) self->signal_.emit(asio::cancellation_type::terminal);
    });
  }

 private:
  SerialExecutor strand_;
  asio::cancellation_signal signal_;
  bool ended_ = false;  // on the strand only
};

class WorkerCoroutines final : public CoroutineSpawner {
 public:
  explicit WorkerCoroutines(WorkerSet& workers) : workers_(workers) {}

  // Each task's steps, the branches of its races too, one at a time.
  void spawn(asio::awaitable<void> task) override {
    auto handed = workers_.hand_over();
    asio::co_spawn(SerialExecutor(handed.executor), std::move(task),
                   [counted = std::move(handed.counted)](std::exception_ptr error) {
                     if (error) run_guarded([&] { std::rethrow_exception(error); });
                   });
  }

  std::shared_ptr<TaskCancellation> spawn_cancellable(asio::awaitable<void> task) override {
    auto handed = workers_.hand_over();
    auto signalled = std::make_shared<SignalledTask>(SerialExecutor(handed.executor));
    signalled->start(std::move(task), std::move(handed.counted));
    return signalled;
  }

 private:
  WorkerSet& workers_;
};

}  // namespace

struct AsyncRuntime::Impl {
  Impl(std::size_t workers, std::size_t blocking) : workers(workers), blocking(blocking) {}
  WorkerSet workers;
  Pool blocking;
  WorkerCoroutines coroutines{workers};
};

AsyncRuntime::AsyncRuntime(AsyncRuntimeOptions options)
    : impl_(std::make_unique<Impl>(options.worker_threads, options.blocking_threads)) {}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::post(std::function<void()> task) { impl_->workers.post(std::move(task)); }

void AsyncRuntime::post_blocking(std::function<void()> task) {
  impl_->blocking.post(std::move(task));
}

TaskExecutor& AsyncRuntime::blocking() { return impl_->blocking; }

CoroutineSpawner& AsyncRuntime::coroutines() { return impl_->coroutines; }

void AsyncRuntime::shutdown() {
  impl_->workers.stop();
  impl_->blocking.stop();
}

}  // namespace kelvo::host
