// Services started in the background or allowed to fail: the main thread
// never waits for them, and a failure is logged and stays visible.

#include "kelvo/bootstrap/startup_report.h"

#include <future>

#include "kelvo/host/async_runtime.h"
#include "log_capture.h"

namespace kelvo::bootstrap {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the service has left the starting state.
std::optional<StartStatus> settled(const StartupReport& report, const std::string& service) {
  // Bounded to 5000 polls, at least five seconds of sleep. When they run out, the last return
  // hands back whatever is recorded, so a stuck service fails the caller's check instead of
  // hanging the run.
  for (int i = 0; i < 5000; ++i) {
    auto status = report.status(service);
    // A service with no entry yet is polled again, just like one that is still starting.
    if (status && status->state != StartState::Starting) return status;
    std::this_thread::sleep_for(1ms);
  }
  return report.status(service);
}

TEST(StartupReportTest, FailedStartIsLoggedAndReportedAndTheCallerGoesOn) {
  testing::LogCapture log;
  StartupReport report;
  start_or_log(report, "scripts-watcher", [] {
    return kelvo::Expected<void, std::string>(
        kelvo::Unexpected(std::string("inotify limit reached")));
  });
  start_or_log(report, "timers", [] { return kelvo::Expected<void, std::string>(); });
  // An exception counts as a failed start: it stays inside start_or_log and its what() text
  // becomes the recorded reason.
  start_or_log(report, "thrower",
               []() -> kelvo::Expected<void, std::string> { throw std::runtime_error("boom"); });

  EXPECT_EQ(report.status("scripts-watcher"),
            (StartStatus{StartState::Failed, "inotify limit reached"}));
  EXPECT_EQ(report.status("timers"), (StartStatus{StartState::Ready, ""}));
  EXPECT_EQ(report.status("thrower"), (StartStatus{StartState::Failed, "boom"}));
  EXPECT_FALSE(report.status("never-started"));
  EXPECT_TRUE(log.contains("[bootstrap] scripts-watcher failed to start: inotify limit reached"));
  // Still three after the query for "never-started", so asking for an unknown name adds no entry.
  EXPECT_EQ(report.snapshot().size(), 3u);
}

TEST(StartupReportTest, BackgroundStartReturnsAtOnceAndReportsItsOutcome) {
  testing::LogCapture log;
  host::AsyncRuntime runtime;
  auto report = std::make_shared<StartupReport>();
  std::promise<void> release;
  // A shared_future can be copied, so the lambda that captures it stays copyable, which a plain
  // future would prevent.
  auto released = release.get_future().share();

  // A server that does not answer holds only its own task.
  start_in_background(runtime, report, "mcp-servers", [released] {
    released.wait();
    return kelvo::Expected<void, std::string>();
  });
  start_in_background(runtime, report, "notes-fts", [] {
    return kelvo::Expected<void, std::string>(
        kelvo::Unexpected(std::string("no such table: notes")));
  });
  // The task cannot finish before release is set, so Starting is certain here. The entry must
  // already exist when start_in_background returns, because the optional is dereferenced
  // unchecked.
  EXPECT_EQ(report->status("mcp-servers")->state, StartState::Starting);

  EXPECT_EQ(settled(*report, "notes-fts"),
            (StartStatus{StartState::Failed, "no such table: notes"}));
  EXPECT_TRUE(log.contains("[bootstrap] notes-fts failed to start: no such table: notes"));
  EXPECT_EQ(report->status("mcp-servers")->state, StartState::Starting);
  // Set only after the second service has been seen to fail, which proves that the blocked task
  // did not hold it up.
  release.set_value();
  EXPECT_EQ(settled(*report, "mcp-servers")->state, StartState::Ready);
  EXPECT_EQ(to_string(StartState::Failed), "failed");
}

}  // namespace
}  // namespace kelvo::bootstrap
