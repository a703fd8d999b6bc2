/*
 * Checks a task loop in its two modes: run_pending drains the queue on the calling thread and
 * returns a count, while run keeps serving until a task calls quit. Tasks may be posted from other
 * threads or from inside a running task, and they run in posting order on the loop's main thread.
 */
#include "kelvo/host/main_loop.h"

namespace kelvo::host {
namespace {

TEST(MainLoop, RunsTasksInOrderIncludingThoseTheyPost) {
  MainLoop loop;
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    loop.post([&] { order.push_back(3); });
  });
  loop.post([&] { order.push_back(2); });
  // The count includes the task posted during the drain, so two posts from outside give 3.
  EXPECT_EQ(loop.run_pending(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(loop.run_pending(), 0u);
}

TEST(MainLoop, ThrowingTaskDoesNotStopTheLoop) {
  MainLoop loop;
  bool ran = false;
  loop.post([] { throw std::runtime_error("boom"); });
  loop.post([&] { ran = true; });
  // The task that threw counts as run, and its exception does not leave run_pending.
  EXPECT_EQ(loop.run_pending(), 2u);
  EXPECT_TRUE(ran);
}

TEST(MainLoop, RunServesOtherThreadsUntilQuit) {
  MainLoop loop;
  std::atomic<bool> on_main{false};
  std::thread poster([&] {
    loop.post([&] { on_main = loop.is_main_thread(); });
    // Posted after the first task so that on_main is already set when the loop ends; quitting from
    // the poster directly could stop the loop earlier.
    loop.post([&] { loop.quit(); });
  });
  loop.run();
  poster.join();
  EXPECT_TRUE(on_main);
  EXPECT_TRUE(loop.is_main_thread());
  std::thread([&] { EXPECT_FALSE(loop.is_main_thread()); }).join();
}

TEST(MainLoopDeathTest, AssertMainThreadEndsTheProcessOffTheMainThread) {
  MainLoop loop;
  // Run once on the test's own thread first, so the thread created below is surely not the main
  // one.
  loop.run_pending();
  // The statement runs in a child process, so the abort does not end the test program, and the
  // text is matched against what that child wrote to stderr.
  EXPECT_DEATH(std::thread([&] { loop.assert_main_thread("window change"); }).join(),
               "window change must run on the main thread");
}

}  // namespace
}  // namespace kelvo::host
