#include "kelvo/host/async_runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/base/log.h"

namespace kelvo::host {
namespace {

namespace asio = boost::asio;

void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    kelvo::log_error("kelvo::host", std::string("[async_runtime] task failed: ") + error.what());
  } catch (...) {
    kelvo::log_error("kelvo::host", "[async_runtime] task failed with a non-standard exception");
  }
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

}  // namespace

struct AsyncRuntime::Impl {
  Impl(std::size_t workers, std::size_t blocking) : workers(workers), blocking(blocking) {}
  Pool workers;
  Pool blocking;
};

AsyncRuntime::AsyncRuntime(AsyncRuntimeOptions options)
    : impl_(std::make_unique<Impl>(options.worker_threads, options.blocking_threads)) {}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::post(std::function<void()> task) { impl_->workers.post(std::move(task)); }

void AsyncRuntime::post_blocking(std::function<void()> task) { impl_->blocking.post(std::move(task)); }

TaskExecutor& AsyncRuntime::blocking() { return impl_->blocking; }

void AsyncRuntime::shutdown() {
  impl_->workers.stop();
  impl_->blocking.stop();
}

}  // namespace kelvo::host
