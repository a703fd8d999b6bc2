// The gate's non-waiting try: it takes only a lock that is free this instant,
// and never slips in ahead of a waiter a release hands the lock to.

#include "kelvo/host/fifo_gate.h"

namespace kelvo::host {
namespace {

TEST(FifoGate, TryEnterTakesOnlyAFreeLockAndNeverJumpsTheQueue) {
  FifoGate gate;
  EXPECT_TRUE(gate.try_enter()) << "free";
  EXPECT_FALSE(gate.try_enter()) << "held: refused at once, on this one thread";
  gate.release();
  EXPECT_TRUE(gate.try_enter()) << "free again after the release";

  bool waiter_holds = false;
  gate.enqueue([&] { waiter_holds = true; });
  EXPECT_FALSE(waiter_holds);
  gate.release();  // straight to the waiter: the lock is never free in between
  EXPECT_TRUE(waiter_holds);
  EXPECT_FALSE(gate.try_enter()) << "the waiter holds it";
  gate.release();
  EXPECT_TRUE(gate.try_enter()) << "no one waits any more";
  gate.release();
}

}  // namespace
}  // namespace kelvo::host
