#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace kelvo::storage::notes {

namespace {

// Below this many indexes one thread is done before several have started.
constexpr std::size_t kMinPerThread = 128;
constexpr unsigned kMaxThreads = 4;
// Indexes are handed out in runs this long, so that a few long notes do not
// leave the other threads idle.
constexpr std::size_t kHandOutRun = 16;

}  // namespace

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work) {
  const std::size_t runs = (count + kHandOutRun - 1) / kHandOutRun;
  const unsigned threads = static_cast<unsigned>(std::max<std::size_t>(
      1, std::min<std::size_t>(
             {kMaxThreads, std::thread::hardware_concurrency(), runs, count / kMinPerThread})));
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(threads);
  auto worker = [&](unsigned self) {
    try {
      for (std::size_t run; (run = next.fetch_add(1)) < runs;)
        for (std::size_t i = run * kHandOutRun; i < std::min(count, (run + 1) * kHandOutRun); ++i)
          work(i);
    } catch (...) {
      failures[self] = std::current_exception();
      next.store(runs);
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (unsigned self = 1; self < threads; ++self) helpers.emplace_back(worker, self);
    worker(0);
  }
  for (auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kelvo::storage::notes
