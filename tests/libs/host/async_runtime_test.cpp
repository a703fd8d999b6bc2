#include "kelvo/host/async_runtime.h"

#include <future>

namespace kelvo::host {
namespace {

TEST(AsyncRuntime, RunsTasksConcurrentlyOnWorkers) {
  AsyncRuntime runtime({.worker_threads = 2, .blocking_threads = 1});
  // Each task waits for the other to have started: both can finish only
  // when they run at the same time, on two threads.
  std::promise<void> a_started, b_started;
  auto a_seen = a_started.get_future().share();
  auto b_seen = b_started.get_future().share();
  std::promise<std::thread::id> a_done, b_done;
  runtime.post([&, b_seen] {
    a_started.set_value();
    b_seen.wait();
    a_done.set_value(std::this_thread::get_id());
  });
  runtime.post([&, a_seen] {
    b_started.set_value();
    a_seen.wait();
    b_done.set_value(std::this_thread::get_id());
  });
  EXPECT_NE(a_done.get_future().get(), b_done.get_future().get());
}

TEST(AsyncRuntime, BlockingPoolIsSeparateFromTheWorkers) {
  AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
  std::promise<void> release;
  auto released = release.get_future().share();
  runtime.post_blocking([released] { released.wait(); });  // occupies the blocking pool
  std::promise<void> worker_ran;
  runtime.post([&] { worker_ran.set_value(); });
  worker_ran.get_future().get();  // the worker is not stuck behind blocking work
  release.set_value();
  std::promise<void> blocking_ran;
  runtime.blocking().post([&] { blocking_ran.set_value(); });
  blocking_ran.get_future().get();
}

TEST(AsyncRuntime, SurvivesAThrowingTask) {
  AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
  runtime.post([] { throw std::runtime_error("boom"); });
  std::promise<void> after;
  runtime.post([&] { after.set_value(); });
  after.get_future().get();
  runtime.shutdown();
  runtime.shutdown();  // idempotent
}

}  // namespace
}  // namespace kelvo::host
