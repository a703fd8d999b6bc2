// Schedule timers on the manual clock over a registry of hand-made records:
// which commands get timers, when ticks reach the worker, and stops by key.

#include <gtest/gtest.h>

#include "kelvo/base/clock.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/extension_runtime/emitter.h"
#include "kelvo/extension_runtime/manager.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/scheduler/scheduled_dispatch.h"
#include "kelvo/scheduler/scheduler.h"

namespace kelvo::scheduler {
namespace {

using namespace std::chrono_literals;
using extension_discovery::CompatibilityStatus;
using extension_lifecycle::ExtensionRegistryState;
using extension_lifecycle::neighbours::CommandScheduler;
using extension_runtime::ExtensionRuntimeManager;
using Status = CompatibilityStatus::Status;

// Checks the schedule timers without the application: hand-made extension records go into a
// registry, the scheduler starts timers from them, and a manual clock moves time. A tick travels
// from the timer to the runtime manager, where it shows as one more message in the worker's
// mailbox. The manager is put into the shared state only by tests that want to see ticks arrive.
// The last test leaves the timers out and checks how a dispatch result becomes front-end events,
// which the emitter here records in order.
struct RecordingEmitter final : extension_runtime::EventEmitter {
  std::vector<std::pair<std::string, kelvo::Json>> events;
  void emit_json(std::string event, kelvo::Json payload) override {
    events.emplace_back(std::move(event), std::move(payload));
  }
};

// Wires the scheduler to the manual timers and the registry through the managed state, as the
// tests need no running application. Members are built in the order of their declaration, so the
// clock exists before the timers and the manager that use it, and the state is destroyed before
// the timers it points at.
class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() {
    // This shared pointer has an empty owner: it points at the member but never deletes it, so the
    // fixture keeps ownership of the timers.
    state.manage(std::shared_ptr<host::TimerService>(std::shared_ptr<void>(), &timers));
    state.manage(registry);
    install(state, host::InstallEnv{paths, variables, nullptr, runtime, runtime.blocking(),
                                    runtime.coroutines()});
    // Both objects were put into the state by the install call, so they can be looked up only
    // after it.
    scheduler = state.try_get<CommandScheduler>();
    tasks = state.try_get<SchedulerState>();
  }

  // Adds one extension with a scheduled command for each interval, plus one command without a
  // schedule. The defaults make it enabled and compatible, so a test names just what differs.
  void add(const std::string& id, std::vector<std::uint64_t> intervals, bool enabled = true,
           Status status = Status::Compatible) {
    auto record = std::make_shared<extension_discovery::ExtensionRecord>();
    record->manifest.id = id;
    record->manifest.name = id + " name";
    for (std::size_t i = 0; i < intervals.size(); ++i) {
      extension_manifest::ExtensionCommand command;
      // The id comes from the interval, so 60 gives "c60" and the timer key "ext::c60". Intervals
      // within one extension must therefore differ.
      command.id = "c" + std::to_string(intervals[i]);
      command.name = "C";
      command.schedule = extension_manifest::ScheduleDeclaration{intervals[i]};
      record->manifest.commands.push_back(command);
    }
    // The unscheduled command must never turn up among the timers or in the listing.
    extension_manifest::ExtensionCommand plain;
    plain.id = "plain";
    record->manifest.commands.push_back(plain);
    record->enabled = enabled;
    record->compatibility.status = status;
    records.push_back(record);
    // The registry is handed the complete list each time, so extensions added earlier stay in it.
    registry->replace_all(records);
  }

  // Kept apart from the constructor so that a test can run the scheduler without a manager or add
  // one late.
  void add_manager() { state.manage(manager); }

  // Counts the messages waiting for an extension's worker. Zero means either an empty mailbox or
  // no worker entry at all.
  std::uint64_t worker_mailbox(const std::string& id) {
    for (const auto& entry : manager->snapshot_entries()) {
      if (entry.extension_id == id && entry.role == extension_runtime::ContextRole::Worker) {
        return entry.mailbox_len;
      }
    }
    return 0;
  }

  ManualClock clock;
  host::ManualTimerService timers{clock};
  host::ManagedState state;
  // The scheduler's install reads nothing of its environment.
  host::AsyncRuntime runtime{host::AsyncRuntimeOptions{.worker_threads = 1, .blocking_threads = 1}};
  host::AppPaths paths;
  std::map<std::string, std::string> variables;
  std::shared_ptr<ExtensionRegistryState> registry = std::make_shared<ExtensionRegistryState>();
  std::vector<extension_lifecycle::RecordPtr> records;
  // The deleter does nothing because the clock is a member; the manager only borrows it.
  std::shared_ptr<ExtensionRuntimeManager> manager =
      std::make_shared<ExtensionRuntimeManager>(std::shared_ptr<const Clock>(&clock, [](auto*) {}));
  std::shared_ptr<CommandScheduler> scheduler;
  std::shared_ptr<SchedulerState> tasks;
};

TEST_F(SchedulerTest, OnlyEnabledCompatibleCommandsInRangeGetTimers) {
  // The intervals sit on both sides of the limits: 10 and 86400 seconds are accepted, 9 and 86401
  // are not.
  add("ext", {9, 10, 86400, 86401});
  add("off", {60}, false);
  for (auto status : {Status::Unknown, Status::SdkMismatch, Status::AppVersionTooOld,
                      Status::PlatformNotSupported}) {
    add("incompatible" + std::to_string(static_cast<int>(status)), {60}, true, status);
  }
  ASSERT_TRUE(scheduler->start_all_tasks());
  EXPECT_EQ(tasks->keys(), (std::vector<std::string>{"ext::c10", "ext::c86400"}));

  // The listing shows every scheduled command, active or not.
  auto listing = extension_lifecycle::get_scheduled_tasks(state);
  ASSERT_TRUE(listing);
  std::map<std::string, bool> active;
  for (const auto& row : *listing) {
    active[row["extensionId"].get<std::string>() + "::" + row["commandId"].get<std::string>()] =
        row["active"];
  }
  // Four commands of "ext", one of "off" and one for each of the four incompatible states make
  // nine; the unscheduled ones are not listed. The count is taken first, because looking up a
  // missing key in this map would add an entry.
  EXPECT_EQ(active.size(), 9u);
  EXPECT_TRUE(active["ext::c10"]);
  EXPECT_FALSE(active["ext::c9"]);
  EXPECT_FALSE(active["ext::c86401"]);
  EXPECT_FALSE(active["off::c60"]);
  EXPECT_FALSE(active["incompatible4::c60"]);

  // Enabling starts one extension's timers; the scheduler never reads the flag of others.
  ASSERT_TRUE(scheduler->start_tasks_for_extension("nobody"));
  ASSERT_TRUE(scheduler->start_tasks_for_extension("off"));
  // Neither call added a timer: the unknown extension has no commands and the other one is
  // disabled, yet both calls succeed.
  EXPECT_EQ(tasks->keys().size(), 2u);
}

TEST_F(SchedulerTest, StopsGoByTheExtensionsPrefix) {
  add("ab", {60, 120});
  // The id "abc" begins with "ab", so a stop that compared bare ids without the "::" would take
  // this timer too.
  add("abc", {60});
  ASSERT_TRUE(scheduler->start_all_tasks());
  ASSERT_EQ(tasks->keys().size(), 3u);
  ASSERT_TRUE(scheduler->stop_tasks_for_extension("ab"));
  EXPECT_EQ(tasks->keys(), (std::vector<std::string>{"abc::c60"}));
  ASSERT_TRUE(scheduler->stop_tasks_for_extension("nobody"));
  ASSERT_TRUE(stop_all_tasks(*tasks));
  EXPECT_TRUE(tasks->keys().empty());
  // No timer left behind: time passes without a tick.
  add_manager();
  // The manager was added just before this, since a forgotten timer would go unseen without one.
  // 600 seconds would give a 60-second timer ten ticks.
  timers.advance(600s);
  EXPECT_EQ(worker_mailbox("ab") + worker_mailbox("abc"), 0u);
}

TEST_F(SchedulerTest, TicksComeOneIntervalAfterStartAndCatchUp) {
  add("ext", {60});
  add_manager();
  ASSERT_TRUE(scheduler->start_all_tasks());
  timers.advance(59s);
  EXPECT_EQ(worker_mailbox("ext"), 0u);
  timers.advance(1s);
  // The dormant worker was asked to mount; the message waits for it.
  EXPECT_EQ(worker_mailbox("ext"), 1u);
  // Three periods at once: three messages back to back.
  timers.advance(180s);
  // The ticks due at 120, 180 and 240 seconds each leave a message, so 1 + 3 = 4; missed periods
  // are not merged into one.
  EXPECT_EQ(worker_mailbox("ext"), 4u);

  // A restart (a second discovery) restarts the phase.
  timers.advance(30s);
  // The restart happens at 270 seconds. The old phase would tick at 300, but the new one ticks at
  // 330, which is why 59 more seconds bring nothing.
  ASSERT_TRUE(scheduler->start_all_tasks());
  timers.advance(59s);
  EXPECT_EQ(worker_mailbox("ext"), 4u);
  timers.advance(1s);
  EXPECT_EQ(worker_mailbox("ext"), 5u);

  // Starting a taken key stops the old timer first: still one tick per period.
  ASSERT_TRUE(scheduler->start_tasks_for_extension("ext"));
  timers.advance(60s);
  EXPECT_EQ(worker_mailbox("ext"), 6u);
  // One pending timer shows that the replaced one was really cancelled and not just left out of
  // the key list.
  EXPECT_EQ(timers.pending_count(), 1u);
}

TEST_F(SchedulerTest, WithoutRuntimeManagerTicksAreDropped) {
  add("ext", {10});
  ASSERT_TRUE(scheduler->start_all_tasks());
  // The returned number is how many timers fired: at 10, 20 and 30 seconds within the 35.
  EXPECT_EQ(timers.advance(35s), 3u);
  // Ticks that find no manager do not end the schedule; the timer stays active.
  EXPECT_TRUE(scheduler->is_active("ext::c10"));
}

TEST(ScheduledDispatchTest, MessagesAndOutcomes) {
  const auto message = build_scheduled_command_message("refresh");
  EXPECT_EQ(message.kind, extension_runtime::MessageKind::Command);
  EXPECT_EQ(message.source, extension_runtime::TriggerSource::Schedule);
  EXPECT_EQ(message.payload,
            kelvo::Json::parse(R"({"commandId":"refresh","args":{"scheduledTick":true}})"));

  RecordingEmitter emitter;
  // All four outcomes go through the same function, but only two make an event: a needed mount and
  // messages ready for delivery. A mount in progress and a degraded worker stay silent.
  handle_dispatch_outcome(emitter, "ext", "refresh", extension_runtime::NeedsMount{7});
  handle_dispatch_outcome(emitter, "ext", "refresh", extension_runtime::MountingWaitForReady{});
  handle_dispatch_outcome(emitter, "ext", "refresh", extension_runtime::Degraded{3});
  handle_dispatch_outcome(emitter, "ext", "refresh",
                          extension_runtime::ReadyDeliverNow{{message, message}});
  ASSERT_EQ(emitter.events.size(), 2u);
  EXPECT_EQ(emitter.events[0].first, "kelvo:iframe:mount");
  EXPECT_EQ(emitter.events[0].second,
            kelvo::Json::parse(R"({"extensionId":"ext","mountToken":7,"role":"worker"})"));
  EXPECT_EQ(emitter.events[1].first, "kelvo:iframe:deliver");
  EXPECT_EQ(emitter.events[1].second["role"], "worker");
  // Messages that are ready together travel in a single deliver event.
  EXPECT_EQ(emitter.events[1].second["messages"].size(), 2u);
  EXPECT_EQ(emitter.events[1].second["messages"][0],
            kelvo::Json::parse(R"({"kind":"command","source":"schedule",
              "payload":{"commandId":"refresh","args":{"scheduledTick":true}}})"));
}

}  // namespace
}  // namespace kelvo::scheduler
