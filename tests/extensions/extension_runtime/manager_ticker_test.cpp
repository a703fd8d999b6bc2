/*
 * Tests the layer above the single machine: a manager that holds worker and view contexts, the
 * functions that turn its results into mount, unmount and degraded events, and the ticker that
 * drives them. The manager tests pass explicit times, let tick_once or a protocol function act,
 * then compare the recorded events in order. Taking events also clears them, so each check covers
 * what happened since the last one. The ticker test uses a manual clock and timer service and
 * needs no manager.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_runtime/extension_runtime.h"
#include "kelvo/extension_runtime/mount_protocol.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::extension_runtime {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

class RecordingEmitter final : public EventEmitter {
 public:
  void emit_json(std::string event, json payload) override {
    events.push_back(json{{"event", event}, {"payload", payload}});
  }
  // Leaves the list empty, so events of one phase cannot leak into the checks of the next.
  std::vector<json> take() { return std::exchange(events, {}); }
  std::vector<json> events;
};

// Builds the same shape that emit_json records, so expected and recorded events compare directly.
json event(const char* name, json payload) { return json{{"event", name}, {"payload", payload}}; }

PendingMessage command(int payload) {
  return {MessageKind::Command, payload, TriggerSource::Search};
}

class RuntimeManagerTest : public ::testing::Test {
 protected:
  TimePoint at(std::chrono::milliseconds offset) { return TimePoint(offset); }

  // Must stay above the manager, which is built from it; members are initialized in the order they
  // are declared.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ExtensionRuntimeManager manager{clock};
  RecordingEmitter emitter;
};

TEST_F(RuntimeManagerTest, ATickWithNothingKnownEmitsNothing) {
  tick_once(manager, emitter, at(100s));
  EXPECT_TRUE(emitter.events.empty());
}

TEST_F(RuntimeManagerTest, WorkerEventsComeFirstAndIdleUnmountsBeforeViewTimeouts) {
  // A view that goes idle, a view and a worker that never become ready.
  manager.enqueue_view("idle", command(1), at(0s));
  // Being ready at 0 s starts the idle time, which is past the 120 s limit at the 121 s tick. The
  // two stuck mounts began at 118 s and reach their 3 s limit at that same tick, so all three
  // events compete for order.
  manager.on_ready_ack("idle", 1, ContextRole::View, at(0s));
  manager.enqueue_view("stuck-view", command(2), at(118s));
  manager.enqueue_worker("stuck-worker", command(3), at(118s));
  tick_once(manager, emitter, at(121s));
  EXPECT_EQ(emitter.take(),
            (std::vector<json>{
                event("kelvo:iframe:unmount",
                      {{"extensionId", "stuck-worker"}, {"reason", "timeout"}, {"role", "worker"}}),
                event("kelvo:iframe:unmount",
                      {{"extensionId", "idle"}, {"reason", "idle"}, {"role", "view"}}),
                event("kelvo:iframe:unmount",
                      {{"extensionId", "stuck-view"}, {"reason", "timeout"}, {"role", "view"}}),
            }));
}

TEST_F(RuntimeManagerTest, TheThirdStrikeIn300SecondsDegrades) {
  for (int strike = 1; strike <= 3; ++strike) {
    // Mounts start at 0, 100 and 200 s and expire 3 s later, so the strikes at 3, 103 and 203 s
    // all lie within 300 s.
    const auto start = at(std::chrono::seconds(100 * (strike - 1)));
    ASSERT_TRUE(manager.ensure_worker_mounted("ext", start));
    tick_once(manager, emitter, start + 3s);
    auto events = emitter.take();
    // The third tick emits the usual unmount and then the degraded event.
    ASSERT_EQ(events.size(), strike == 3 ? 2u : 1u);
    EXPECT_EQ(events[0]["payload"]["reason"], "timeout");
  }
  const auto rows = manager.snapshot_entries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, "degraded");
}

TEST_F(RuntimeManagerTest, DegradedEventFollowsTheThirdUnmount) {
  for (int strike = 0; strike < 3; ++strike) {
    ASSERT_TRUE(manager.ensure_worker_mounted("ext", at(0s)));
    tick_once(manager, emitter, at(3s));
  }
  auto events = emitter.take();
  // Three unmounts and one degraded event. All strikes fall at 3 s, so the 3600 s cooldown ends at
  // 3603 s; one millisecond earlier is still refused.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3], event("kelvo:iframe:degraded",
                             {{"extensionId", "ext"}, {"strikes", 3}, {"role", "worker"}}));
  // Messages are refused until the cooldown ends, and announced each time.
  const auto outcome = manager.enqueue_worker("ext", command(1), at(3603s - 1ms));
  // The enqueue only returns its outcome; this call is what turns a refusal into an event.
  announce_outcome(emitter, "ext", ContextRole::Worker, outcome);
  EXPECT_EQ(emitter.take().at(0)["event"], "kelvo:iframe:degraded");
  EXPECT_TRUE(
      std::holds_alternative<NeedsMount>(manager.enqueue_worker("ext", command(2), at(3603s))));
}

TEST_F(RuntimeManagerTest, SnapshotListsWorkersFirstAndTearDownReportsBoth) {
  manager.enqueue_view("a", command(1), at(0s));
  manager.enqueue_worker("b", command(1), at(0s));
  manager.enqueue_view("c", command(1), at(0s));
  const auto rows = manager.snapshot_entries();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].role, ContextRole::Worker);
  EXPECT_EQ(rows[1].role, ContextRole::View);
  EXPECT_EQ(rows[2].role, ContextRole::View);
  // The pair reads worker first, then view, and tells which of the two had a context to remove.
  EXPECT_EQ(manager.tear_down_both("nobody"), std::make_pair(false, false));
  EXPECT_EQ(manager.tear_down_both("a"), std::make_pair(false, true));
}

TEST_F(RuntimeManagerTest, MountProtocolOperations) {
  // Removal: nothing for an unknown extension, one role-less event otherwise.
  notify_extension_removed(manager, emitter, "nobody");
  EXPECT_TRUE(emitter.events.empty());
  manager.enqueue_view("ext", command(1), at(0s));
  notify_extension_removed(manager, emitter, "ext");
  EXPECT_EQ(emitter.take(),
            (std::vector<json>{
                event("kelvo:iframe:unmount", {{"extensionId", "ext"}, {"reason", "uninstall"}})}));

  // Forced remount: only a mount for an unknown worker, unmount then mount for a known one.
  force_remount_worker(manager, emitter, "ext", true, at(0s));
  EXPECT_EQ(
      emitter.take(),
      (std::vector<json>{event("kelvo:iframe:mount",
                               {{"extensionId", "ext"}, {"mountToken", 1}, {"role", "worker"}})}));
  // The worker is known by now, so its old context is unmounted first and the new mount gets a
  // fresh token.
  force_remount_worker(manager, emitter, "ext", true, at(1s));
  auto events = emitter.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["payload"]["reason"], "force-remount");
  EXPECT_EQ(events[1]["payload"]["mountToken"], 2);
  // With false the worker is unmounted and not mounted again: one event, and no entry left.
  force_remount_worker(manager, emitter, "ext", false, at(2s));
  EXPECT_EQ(emitter.take().size(), 1u);
  EXPECT_TRUE(manager.snapshot_entries().empty());

  // A reported time-out with a stale token still announces the unmount.
  manager.ensure_worker_mounted("ext", at(0s));
  // Token 999 belongs to no mount made here. The event goes out all the same, but the machine
  // ignores the token and the context stays mounting.
  report_mount_timeout(manager, emitter, "ext", 999, ContextRole::Worker, at(5s));
  events = emitter.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"]["reason"], "timeout");
  EXPECT_EQ(manager.snapshot_entries().at(0).state, "mounting");
}

// Tick times are counted from the start and not from the last firing, so a late tick does not
// shift the ones after it.
TEST(RuntimeTicker, TicksFallAtStartPlusWholePeriodsAndCatchUpBackToBack) {
  ManualClock clock;
  host::ManualTimerService timers(clock);
  std::vector<TimePoint> ticks;
  const auto start = clock.now();
  auto running = start_periodic_ticks(timers, 1s, [&](TimePoint now) { ticks.push_back(now); });

  timers.advance(999ms);
  EXPECT_TRUE(ticks.empty());
  timers.advance(1ms);
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0], start + 1s);
  // Three periods at once: three ticks, on schedule.
  timers.advance(3s);
  ASSERT_EQ(ticks.size(), 4u);
  EXPECT_EQ(ticks[3], start + 4s);

  // A clock moved behind the timers' back: the missed ticks follow at once.
  clock.advance(2500ms);
  timers.fire_due();
  EXPECT_EQ(ticks.size(), 6u);
  timers.advance(500ms);
  EXPECT_EQ(ticks.size(), 7u);

  // Giving up the handle stops the ticks; ten further seconds add none.
  running.reset();
  timers.advance(10s);
  EXPECT_EQ(ticks.size(), 7u);
}

}  // namespace
}  // namespace kelvo::extension_runtime
