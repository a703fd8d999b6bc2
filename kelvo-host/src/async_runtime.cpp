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

#include "kelvo/base/guarded_work.h"
#include "kelvo/base/log.h"
#include "kelvo/host/coroutine_spawner.h"
#include "serial_executor.h"

namespace kelvo::host {
namespace {

namespace asio = boost::asio;

void run_guarded(const std::function<void()>& task,
                 std::source_location where = std::source_location::current()) {
  kelvo::run_logging_failure("kelvo::host", "[async_runtime] task", task, where);
}

// One io_context served by a fixed set of threads.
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

  asio::io_context& context() { return context_; }

  void stop() {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // stopping from one of our own tasks: it ends on its own
      } else if (thread.joinable()) {
        thread.join();
      }
    }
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

  void start(asio::awaitable<void> task) {
    asio::co_spawn(strand_, std::move(task),
                   asio::bind_cancellation_slot(
                       signal_.slot(), [self = shared_from_this()](std::exception_ptr error) {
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

class PoolCoroutines final : public CoroutineSpawner {
 public:
  explicit PoolCoroutines(Pool& pool) : pool_(pool) {}

  // Each task's steps, the branches of its races too, one at a time.
  void spawn(asio::awaitable<void> task) override {
    asio::co_spawn(SerialExecutor(pool_.context().get_executor()), std::move(task),
                   [](std::exception_ptr error) {
                     if (error) run_guarded([&] { std::rethrow_exception(error); });
                   });
  }

  std::shared_ptr<TaskCancellation> spawn_cancellable(asio::awaitable<void> task) override {
    auto signalled =
        std::make_shared<SignalledTask>(SerialExecutor(pool_.context().get_executor()));
    signalled->start(std::move(task));
    return signalled;
  }

 private:
  Pool& pool_;
};

}  // namespace

struct AsyncRuntime::Impl {
  Impl(std::size_t workers, std::size_t blocking) : workers(workers), blocking(blocking) {}
  Pool workers;
  Pool blocking;
  PoolCoroutines coroutines{workers};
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
