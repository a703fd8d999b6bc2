/*
 * Checks a gate that lets producers put off their work while anyone holds it. Callbacks deferred
 * during a hold run once, on the thread that drops the last hold.
 */
#include "kelvo/host/backpressure.h"

#include <thread>

namespace kelvo::host {
namespace {

TEST(Backpressure, ProducersWaitForTheLastHoldAndAreResumedOnceOnItsThread) {
  auto backpressure = std::make_shared<Backpressure>();
  int resumed = 0;
  // With nobody holding, the callback is refused and not kept: resumed is 1 at the end, not 2.
  EXPECT_FALSE(backpressure->defer([&] { ++resumed; }));

  auto first = backpressure->hold();
  auto second = backpressure->hold();
  EXPECT_TRUE(backpressure->held());
  EXPECT_TRUE(backpressure->defer([&] { ++resumed; }));
  std::thread::id resumed_on;
  EXPECT_TRUE(backpressure->defer([&] { resumed_on = std::this_thread::get_id(); }));
  first.reset();
  EXPECT_EQ(resumed, 0);
  std::thread::id releasing;
  std::thread([&] {
    releasing = std::this_thread::get_id();
    second.reset();
  }).join();
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(resumed_on, releasing);
  EXPECT_FALSE(backpressure->held());

  // A hold may outlive whoever made the gate.
  auto late = backpressure->hold();
  backpressure.reset();
  late.reset();
}

}  // namespace
}  // namespace kelvo::host
