/*
 * Drives the launcher coordinator against a backend whose main thread is a list of tasks run by
 * hand, so the state between scheduling a drain and running it can be checked. Actions enter
 * through request, wait until the coordinator is both attached and ready, and come out in the
 * backend's performed list. The scheduled count shows how many drains were asked for, which tells
 * one shared drain from several. Warnings are collected through a log sink that the fixture
 * installs and clears again.
 */
#include "kelvo/launcher/launcher_coordinator.h"

#include <stdexcept>
#include <utility>

#include "kelvo/base/log.h"

namespace kelvo::launcher {
namespace {

// A main thread that runs only when the test says so.
class FakeBackend : public LauncherBackend {
 public:
  // Counts the attempt before looking at refuse, so scheduled includes refused attempts. A refused
  // task is dropped, not kept in tasks.
  kelvo::Expected<void, std::string> run_on_main_thread(std::function<void()> task) override {
    ++scheduled;
    if (refuse) return kelvo::Unexpected(std::string("loop is gone"));
    tasks.push_back(std::move(task));
    return {};
  }
  // The action is recorded before the hook runs, so one whose hook throws still appears in
  // performed.
  void perform(LauncherAction action) override {
    performed.push_back(action);
    if (on_perform) on_perform(action);
  }

  void run_main_thread() {
    while (!tasks.empty()) {
      // Taken out of the vector before it runs, because a running task may push another one and
      // reallocate the storage. Work added that way is picked up by the same loop.
      auto task = std::move(tasks.front());
      tasks.erase(tasks.begin());
      task();
    }
  }

  bool refuse = false;
  int scheduled = 0;
  // Optional hook that lets a test call back into the coordinator or throw from inside a drain.
  std::function<void(LauncherAction)> on_perform;
  std::vector<std::function<void()>> tasks;
  std::vector<LauncherAction> performed;
};

struct CoordinatorTest : ::testing::Test {
  CoordinatorTest() {
    kelvo::set_log_sink([this](const kelvo::LogRecord& r) {
      if (r.level == kelvo::LogLevel::Warn) warnings.push_back(r.message);
    });
  }
  // The sink captures this fixture, so it is cleared before the members are destroyed. A later
  // warning would otherwise be pushed into a dead vector.
  ~CoordinatorTest() override { kelvo::set_log_sink({}); }

  std::vector<std::string> warnings;
  std::shared_ptr<LauncherCoordinator> coordinator = std::make_shared<LauncherCoordinator>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
};

TEST_F(CoordinatorTest, HoldsRequestsUntilReadyThenRunsThemInOrder) {
  ASSERT_TRUE(coordinator->request(LauncherAction::Show));
  ASSERT_TRUE(coordinator->attach_app(backend));
  ASSERT_TRUE(coordinator->request(LauncherAction::Toggle));
  backend->run_main_thread();
  // Attached but not yet ready: no drain has even been scheduled, so running the main thread
  // changes nothing.
  EXPECT_TRUE(backend->performed.empty());
  EXPECT_EQ(backend->scheduled, 0);

  ASSERT_TRUE(coordinator->mark_ready());
  // Becoming ready schedules one drain for both waiting actions, not one for each.
  EXPECT_EQ(backend->scheduled, 1);
  backend->run_main_thread();
  EXPECT_EQ(backend->performed, (std::vector{LauncherAction::Show, LauncherAction::Toggle}));
  EXPECT_EQ(coordinator->pending(), 0u);
}

TEST_F(CoordinatorTest, ReadyWithoutBackendAnswersNotAttachedAndKeepsTheAction) {
  ASSERT_TRUE(coordinator->mark_ready());
  auto queued = coordinator->request(LauncherAction::Toggle);
  // An error here does not mean the action was lost. It stays queued, and the later attach alone
  // schedules the drain that performs it.
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().message(), "launcher coordinator is not attached");
  EXPECT_EQ(coordinator->pending(), 1u);
  ASSERT_TRUE(coordinator->attach_app(backend));
  backend->run_main_thread();
  EXPECT_EQ(backend->performed, std::vector{LauncherAction::Toggle});
}

TEST_F(CoordinatorTest, ARequestDuringADrainRunsInThatDrain) {
  ASSERT_TRUE(coordinator->attach_app(backend));
  ASSERT_TRUE(coordinator->mark_ready());
  bool requested = false;
  backend->on_perform = [&](LauncherAction) {
    // std::exchange returns false on the first call and true afterwards, so the hook adds a single
    // Show. Without this guard each performed action would request another and the drain would not
    // end.
    if (!std::exchange(requested, true)) {
      ASSERT_TRUE(coordinator->request(LauncherAction::Show));
    }
  };
  ASSERT_TRUE(coordinator->request(LauncherAction::Toggle));
  backend->run_main_thread();
  EXPECT_EQ(backend->performed, (std::vector{LauncherAction::Toggle, LauncherAction::Show}));
  EXPECT_EQ(backend->scheduled, 1) << "no second drain was scheduled";
  ASSERT_TRUE(coordinator->request(LauncherAction::Toggle));
  EXPECT_EQ(backend->scheduled, 2) << "the finished drain let the next one be scheduled";
}

TEST_F(CoordinatorTest, AThrowingActionIsCaughtAndTheNextRuns) {
  ASSERT_TRUE(coordinator->attach_app(backend));
  // Only Toggle throws. Show, queued behind it, proves that the exception neither leaves the drain
  // nor ends it early.
  backend->on_perform = [](LauncherAction action) {
    if (action == LauncherAction::Toggle) throw std::runtime_error("window gone");
  };
  ASSERT_TRUE(coordinator->request(LauncherAction::Toggle));
  ASSERT_TRUE(coordinator->request(LauncherAction::Show));
  ASSERT_TRUE(coordinator->mark_ready());
  backend->run_main_thread();
  EXPECT_EQ(backend->performed, (std::vector{LauncherAction::Toggle, LauncherAction::Show}));
  // A second schedule is possible only if the throwing drain still cleared its mark as
  // outstanding. Otherwise this request would wait for a drain that has already run.
  ASSERT_TRUE(coordinator->request(LauncherAction::Show));
  EXPECT_EQ(backend->scheduled, 2);
}

TEST_F(CoordinatorTest, OneDrainCoversRequestsMadeBeforeItRuns) {
  ASSERT_TRUE(coordinator->attach_app(backend));
  ASSERT_TRUE(coordinator->mark_ready());
  // The first request schedules the drain; the other two find it outstanding and only join the
  // queue.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(coordinator->request(LauncherAction::Toggle));
  EXPECT_EQ(backend->scheduled, 1);
  backend->run_main_thread();
  EXPECT_EQ(backend->performed.size(), 3u);
  ASSERT_TRUE(coordinator->request(LauncherAction::Show));
  EXPECT_EQ(backend->scheduled, 2);
}

TEST_F(CoordinatorTest, SecondAttachIsRefused) {
  ASSERT_TRUE(coordinator->attach_app(backend));
  // Uses a different backend, so the refusal does not depend on being given the same object twice.
  auto again = coordinator->attach_app(std::make_shared<FakeBackend>());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "launcher coordinator already attached");
}

TEST_F(CoordinatorTest, SixtyFifthPendingRequestIsRefusedWithWarning) {
  // Nothing is attached or ready, so no drain can empty the queue while it fills up to its limit.
  for (std::size_t i = 0; i < LauncherCoordinator::kMaxPending; ++i)
    ASSERT_TRUE(coordinator->request(LauncherAction::Toggle));
  auto full = coordinator->request(LauncherAction::Show);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "launcher coordinator queue is full");
  // Still 64 after the refused Show: the newest request is turned away and no older one is pushed
  // out.
  EXPECT_EQ(coordinator->pending(), 64u);
  EXPECT_EQ(warnings,
            std::vector<std::string>{"[launcher] dropping Show: coordinator queue is full"});
}

TEST_F(CoordinatorTest, RefusedSchedulingIsReportedAndRetriedLater) {
  backend->refuse = true;
  ASSERT_TRUE(coordinator->attach_app(backend));
  // Succeeds even though the backend refuses, because nothing is scheduled before the coordinator
  // is ready. mark_ready makes the first attempt and so reports the failure.
  ASSERT_TRUE(coordinator->request(LauncherAction::Show));
  auto ready = coordinator->mark_ready();
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().message(), "failed to schedule launcher action: loop is gone");
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "[launcher] failed to schedule coordinator drain: loop is gone"});

  backend->refuse = false;
  // The failed attempt must leave the action queued and must not count as an outstanding drain, or
  // this retry would have nothing to do.
  ASSERT_TRUE(coordinator->schedule_drain_if_needed());
  backend->run_main_thread();
  EXPECT_EQ(backend->performed, std::vector{LauncherAction::Show});
}

TEST_F(CoordinatorTest, DrainAfterCoordinatorIsGoneDoesNothing) {
  ASSERT_TRUE(coordinator->attach_app(backend));
  ASSERT_TRUE(coordinator->mark_ready());
  ASSERT_TRUE(coordinator->request(LauncherAction::Show));
  // The queued task now outlives the coordinator. If it held a strong reference, Show would still
  // be performed and the last check would fail.
  coordinator.reset();
  backend->run_main_thread();
  EXPECT_TRUE(backend->performed.empty());
}

}  // namespace
}  // namespace kelvo::launcher
