/*
 * Checks how launches, exits and changes of the frontmost application become events: their JSON
 * form, the comparison of two snapshots, and the watcher that compares snapshots on a timer and
 * publishes to a hub. The plain watcher tests move a manual clock by hand, over invented snapshots
 * and over a real child process. The X11 test keeps that clock still, so its events must come from
 * the active window tracker. The last external frontmost pid is shared by the tests, so one resets
 * it before relying on it. The last test covers the types exported to TypeScript.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "kelvo/base/json.h"

#include "exported_types.h"
#include "kelvo/app_events/app_events.h"
#include "kelvo/base/clock.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/active_window_tracker.h"
#include "kelvo/platform/app_presence.h"
#include "kelvo/platform/process.h"
#include "kelvo/platform/workspace.h"
#include "private_xvfb.h"
#include "temp_directory.h"
#include "x_window_client.h"

namespace kelvo::app_events {
namespace {

TEST(AppEventWire, OptionalFieldsAreLeftOutAndNamesFallBack) {
  struct Case {
    AppEvent event;
    const char* json;
  } cases[] = {
      {AppEvent::make(AppEventKind::Terminated, 812, {}, {}),
       R"({"type":"terminated","pid":812,"name":"pid-812"})"},
      {AppEvent::make(AppEventKind::Launched, 4711, "a.desktop", "A", "/x/a.desktop"),
       R"({"type":"launched","pid":4711,"name":"A","bundleId":"a.desktop","path":"/x/a.desktop"})"},
      {AppEvent::make(AppEventKind::Launched, 1, {}, "A"),
       R"({"type":"launched","pid":1,"name":"A"})"},
      {AppEvent::make(AppEventKind::FrontmostChanged, 2, "b", {}, "/never"),
       R"({"type":"frontmost-changed","pid":2,"name":"pid-2","bundleId":"b"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo::Json(c.event).dump(), c.json);
}

TEST(AppEventKinds, OnlyExactNamesCount) {
  // Matching is exact: another case, a leading space or an unknown word is skipped without an
  // error, and a repeated name counts once.
  EXPECT_EQ(parse_app_event_kinds({"launched", "Launched", "nonsense", "launched"}),
            std::unordered_set<AppEventKind>{AppEventKind::Launched});
  EXPECT_TRUE(parse_app_event_kinds({"LAUNCHED", " terminated"}).empty());
  EXPECT_EQ(parse_app_event_kinds({"terminated", "frontmost-changed"}).size(), 2u);
}

TEST(DiffSnapshots, LaunchesTerminationsAndFrontmostChanges) {
  // The last number of a snapshot is the frontmost pid. Between the two, pid 1 stays and gives no
  // event, pid 2 goes, pid 3 arrives, and the front moves from 1 to 3.
  ApplicationsSnapshot before{{{.pid = 1, .bundle_id = "a", .name = "A", .path = "/a"},
                               {.pid = 2, .bundle_id = {}, .name = {}, .path = {}}},
                              1};
  ApplicationsSnapshot after{{{.pid = 1, .bundle_id = "a", .name = "A", .path = "/a"},
                              {.pid = 3, .bundle_id = "c", .name = "C", .path = "/c"}},
                             3};
  std::vector<std::string> wire;
  for (const auto& e : diff_snapshots(before, after)) wire.push_back(kelvo::Json(e).dump());
  // The order is part of the check: launches, then terminations, then the frontmost change. An
  // application that starts in front is thus announced before it is reported as frontmost.
  EXPECT_EQ(wire, (std::vector<std::string>{
                      R"({"type":"launched","pid":3,"name":"C","bundleId":"c","path":"/c"})",
                      R"({"type":"terminated","pid":2,"name":"pid-2"})",
                      R"({"type":"frontmost-changed","pid":3,"name":"C","bundleId":"c"})"}));
  EXPECT_TRUE(diff_snapshots(after, after).empty());
}

// Collects what the hub publishes while a test moves time by hand. The clock is declared before
// the timers because they are constructed from it, and members are initialised in declaration
// order.
struct WatcherTest : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<host::ManualTimerService> timers =
      std::make_shared<host::ManualTimerService>(*clock);
  std::shared_ptr<AppEventHub> hub = std::make_shared<AppEventHub>();
  std::vector<AppEvent> seen;

  WatcherTest() {
    hub->observe([this](const AppEvent& e) { seen.push_back(e); });
  }
  // One step of the watch interval makes the watcher compare once. The tests read the collected
  // events straight after it without waiting, so the timer's work must be done by the time advance
  // returns.
  void tick() { timers->advance(kWatchInterval); }
};

TEST_F(WatcherTest, FirstSnapshotLaunchesNothingAndOwnPidLeavesTheExternalOne) {
  ApplicationsSnapshot snapshot{{{.pid = 50, .bundle_id = "x", .name = "X", .path = {}}}, 50};
  const std::int32_t own = 99;
  // The snapshot is captured by reference, so each change made to it below is what the watcher
  // sees at the next tick.
  auto watcher = std::make_shared<AppWatcher>([&] { return snapshot; }, timers, own);
  ASSERT_TRUE(watcher->start(hub));
  tick();
  EXPECT_TRUE(seen.empty());

  // Cleared first, so that a pid left by an earlier test cannot satisfy the check after the tick.
  last_external_frontmost_pid().store(0);
  snapshot.running.push_back({.pid = 60, .bundle_id = "y", .name = "Y", .path = {}});
  snapshot.frontmost_pid = 60;
  tick();
  // Pid 60 both starts and comes to the front, which makes two events.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(last_external_frontmost_pid().load(), 60);

  // The watcher's own pid is published like any other, bringing the count to 4, but it must not
  // replace the remembered external pid, which stays 60.
  snapshot.running.push_back({.pid = own, .bundle_id = "kelvo", .name = "Kelvo", .path = {}});
  snapshot.frontmost_pid = own;
  tick();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back().type, AppEventKind::FrontmostChanged);
  EXPECT_EQ(seen.back().pid, static_cast<std::uint32_t>(own));
  EXPECT_EQ(last_external_frontmost_pid().load(), 60);
}

// A real child started as from a desktop entry, seen through /proc.
TEST_F(WatcherTest, SleepChildFromADesktopEntryLaunchesAndTerminates) {
  testing::TempDir dir;
  const auto entry = dir / "applications" / "org.example.Sleeper.desktop";
  std::filesystem::create_directories(entry.parent_path());
  testing::write_file(entry, "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=sleep 30\n");
  auto workspace = platform::make_linux_workspace(
      clock, {.proc_root = "/proc", .application_dirs = {entry.parent_path()}, .self_pid = 0});
  auto presence = platform::make_workspace_app_presence(workspace);
  auto watcher = std::make_shared<AppWatcher>(workspace_snapshots(workspace), timers,
                                              static_cast<std::int32_t>(::getpid()));
  // Started before the child is spawned: applications already present in the first snapshot are
  // not reported as launches.
  ASSERT_TRUE(watcher->start(hub));

  auto spec = platform::ProcessSpec::of("sleep", {"30"});
  // The environment variable ties the process to its desktop entry, since the command line says
  // only "sleep". The entry's file name becomes the bundle id and its full path the event's path.
  spec.extra_env["GIO_LAUNCHED_DESKTOP_FILE"] = entry.string();
  auto child = platform::spawn(spec);
  ASSERT_TRUE(child);
  tick();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, AppEventKind::Launched);
  EXPECT_EQ(seen[0].pid, static_cast<std::uint32_t>(child->pid()));
  EXPECT_EQ(seen[0].bundle_id, "org.example.Sleeper.desktop");
  EXPECT_EQ(seen[0].path, entry.string());
  EXPECT_EQ(presence->is_running("org.example.Sleeper.desktop").value(), true);

  child->signal(SIGKILL);
  // Reaps the child. Until then a killed process remains as a zombie with an entry in /proc, where
  // the next comparison could still come across it.
  child->wait();
  tick();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].type, AppEventKind::Terminated);
  EXPECT_EQ(presence->is_running("org.example.Sleeper.desktop").value(), false);
}

// The output of a shell command run against `display`.
std::string output_of(const std::string& display, const std::string& command) {
  std::string out;
  // The prefix sets DISPLAY for this one command and leaves the test's own environment alone.
  // Error output is discarded, so a command that fails quietly shows up as empty or short text.
  const std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[256];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Polls every 5 milliseconds for up to 5 seconds, for results that arrive from another thread. The
// check after the loop catches a condition that became true during the last sleep. The condition
// may run many times, so it should have no side effects.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// The watcher as start-up wires it, on a private X server with openbox and a
// manual clock that never moves: whatever the watcher sees, it sees because
// the window manager changed the active window, not because a tick came.
class FrontmostOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(xvfb_.start_window_manager()) << "openbox did not start";
    hub_->observe([this](const AppEvent& e) {
      // Events can arrive on the tracker's thread while the test reads them, so both sides take
      // this lock.
      std::lock_guard lock(seen_mutex_);
      if (e.type == AppEventKind::FrontmostChanged) frontmost_events_.push_back(e.pid);
    });
    tracker_ = platform::make_x11_active_window_tracker(xvfb_.display());
    state_.manage(tracker_);
    // The callback holds its own shared pointer to the tracker, which keeps the tracker alive for
    // as long as the workspace may ask it.
    state_.manage(platform::make_linux_workspace(
        clock_, {.active_window_pid = [tracker = tracker_]() -> std::optional<pid_t> {
          return tracker->active_pid();
        }}));
    // The cast hands the timers over as the general service type and not as the manual one.
    state_.manage(std::static_pointer_cast<host::TimerService>(timers_));
    state_.manage(hub_);
    // Comes last, because it is given the state and everything placed in it above has to be there
    // by then.
    start(state_, env_);
  }

  // Activates the window as a pager would and waits until the manager has.
  void activate(std::uint32_t window) {
    // A failed ASSERT ends only this helper; the calling test goes on to its own checks.
    ASSERT_EQ(xvfb_.run("xdotool windowactivate --sync " + std::to_string(window)), 0);
  }
  std::string xdotool_active_window() {
    return output_of(xvfb_.display(), "xdotool getactivewindow");
  }
  std::optional<std::uint32_t> last_frontmost_event() {
    std::lock_guard lock(seen_mutex_);
    if (frontmost_events_.empty()) return std::nullopt;
    return frontmost_events_.back();
  }

  // Declared first, gone last: the tracker's thread reports until it is joined.
  testing::PrivateXvfb xvfb_{"640x480x24"};
  std::mutex seen_mutex_;
  std::vector<std::uint32_t> frontmost_events_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<host::ManualTimerService> timers_ =
      std::make_shared<host::ManualTimerService>(*clock_);
  std::shared_ptr<AppEventHub> hub_ = std::make_shared<AppEventHub>();
  std::shared_ptr<platform::ActiveWindowTracker> tracker_;
  host::ManagedState state_;
  host::AsyncRuntime runtime_{
      host::AsyncRuntimeOptions{.worker_threads = 1, .blocking_threads = 1}};
  host::AppPaths paths_;
  std::map<std::string, std::string> variables_;
  // Built from the paths, variables and runtime above, so it has to stay below them in the class.
  const host::InstallEnv env_{paths_,   variables_,          nullptr,
                              runtime_, runtime_.blocking(), runtime_.coroutines()};
};

TEST_F(FrontmostOnX11, AnActivatedWindowIsTheLastExternalFrontmostAtOnce) {
  // The second client's window names no process: the server's record does.
  testing::XWindowClient first(xvfb_.display(), KELVO_X_CLIENT, {{{"title", "First"}}});
  testing::XWindowClient second(xvfb_.display(), KELVO_X_CLIENT,
                                {{{"title", "Second"}, {"pid", nullptr}}});
  ASSERT_EQ(first.ids().size(), 1U);
  ASSERT_EQ(second.ids().size(), 1U);
  const std::size_t pending = timers_->pending_count();
  // Returning to the first window shows that going back to one seen before is reported too, not
  // just a new one.
  for (const auto* client : {&first, &second, &first}) {
    activate(client->ids()[0]);
    EXPECT_EQ(xdotool_active_window(), std::to_string(client->ids()[0]) + "\n");
    // Waits, because the window manager's change reaches the test through another thread some time
    // after the window is active.
    EXPECT_TRUE(eventually([&] { return last_external_frontmost_pid().load() == client->pid(); }))
        << client->pid();
    EXPECT_EQ(tracker_->active_pid(), client->pid());
    EXPECT_EQ(last_frontmost_event(), static_cast<std::uint32_t>(client->pid()));
  }
  EXPECT_EQ(timers_->pending_count(), pending) << "the clock never moved; no tick compared";
}

TEST(ActiveWindowTrackerWithoutDisplay, NothingIsActive) {
  // An empty display name, and below it a display that no server is expected to have, still give a
  // tracker that can be asked; it answers that nothing is active.
  auto tracker = platform::make_x11_active_window_tracker("");
  EXPECT_EQ(tracker->active_pid(), std::nullopt);
  EXPECT_EQ(platform::make_x11_active_window_tracker(":9999")->active_pid(), std::nullopt);
}

}  // namespace
}  // namespace kelvo::app_events

namespace kelvo::app_events {
namespace {

TEST(ExportedTypes, TheFourEventTypesAreDeclaredWithTheirWireNames) {
  exported_types::TypeCatalogue catalogue;
  register_exported_types(catalogue);
  register_exported_types(catalogue);  // a second start-up changes nothing
  std::vector<std::string> names;
  for (const auto& type : catalogue.types()) names.push_back(type.name);
  // Compares the whole list in order, so a type registered twice would show up as an extra name.
  EXPECT_EQ(names,
            (std::vector<std::string>{"AppEventKind", "AppEvent", "IndexEventKind", "IndexEvent"}));
  const std::string declarations = exported_types::write_typescript(catalogue);
  // The samples cover a value's wire spelling, an optional field marked with "?" and a sentence of
  // description, each of which must appear in the generated text.
  for (const char* wire : {"\"frontmost-changed\"", "bundleId?: string", "applications-changed",
                           "Discriminant used on the wire (kebab-case) and as registry keys."})
    EXPECT_NE(declarations.find(wire), std::string::npos) << wire;
}

}  // namespace
}  // namespace kelvo::app_events
