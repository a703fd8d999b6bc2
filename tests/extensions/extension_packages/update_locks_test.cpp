// The per-extension locks: first come, first served for one id, no wait for
// another, waiters that hold no thread, and entries pruned once unused.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "kelvo/extension_lifecycle/registry_state.h"

namespace kelvo::extension_lifecycle {
namespace {

namespace asio = boost::asio;

// Takes the lock, records `name`, keeps the lock until `release` is reset.
asio::awaitable<void> take(UpdateLocks& locks, std::string id, std::string name,
                           std::vector<std::string>& order,
                           std::optional<UpdateLocks::Guard>& holder) {
  auto pending = locks.lock_async(std::move(id));
  auto guard = co_await std::move(pending);
  order.push_back(std::move(name));
  holder = std::move(guard);
}

TEST(UpdateLocks, WaitersForOneIdAreServedInOrder) {
  asio::io_context io;  // this thread only: a waiter that blocked it would hang the test
  UpdateLocks locks;
  std::vector<std::string> order;
  std::optional<UpdateLocks::Guard> first, second, third, other;
  asio::co_spawn(io, take(locks, "a", "first", order, first), asio::detached);
  asio::co_spawn(io, take(locks, "a", "second", order, second), asio::detached);
  asio::co_spawn(io, take(locks, "a", "third", order, third), asio::detached);
  asio::co_spawn(io, take(locks, "b", "other", order, other), asio::detached);
  io.poll();
  io.restart();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "other"}));
  first.reset();
  io.poll();
  io.restart();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "other", "second"}));
  second.reset();
  io.poll();
  io.restart();
  EXPECT_EQ(order.back(), "third");
}

TEST(UpdateLocks, BlockingAndAsyncCallersShareTheQueue) {
  asio::io_context io;
  UpdateLocks locks;
  std::vector<std::string> order;
  std::optional<UpdateLocks::Guard> async_holder;
  auto held = locks.lock("a");
  asio::co_spawn(io, take(locks, "a", "async", order, async_holder), asio::detached);
  io.poll();
  EXPECT_TRUE(order.empty());
  held = UpdateLocks::Guard();  // hands the lock to the waiting coroutine
  io.poll();
  io.restart();
  EXPECT_EQ(order, (std::vector<std::string>{"async"}));
  std::thread blocking([&] {
    auto guard = locks.lock("a");  // waits until the coroutine lets go
    order.push_back("blocking");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"async"}));
  async_holder.reset();
  blocking.join();
  EXPECT_EQ(order, (std::vector<std::string>{"async", "blocking"}));
}

TEST(UpdateLocks, UnusedEntriesArePruned) {
  UpdateLocks locks;
  { auto guard = locks.lock("a"); }
  auto guard = locks.lock("b");
  EXPECT_EQ(locks.entries_for_testing(), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace kelvo::extension_lifecycle
