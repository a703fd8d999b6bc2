// One check against a fake updater: the events in order, the headers by day
// and installation, what a failed install withdraws, one install at a time,
// no second download of what is installed, the update at start, the version
// rule, the what's-new answer and the idle restart's conditions.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "kelvo/app_state/app_state.h"
#include "kelvo/app_updater/app_updater.h"
#include "kelvo/base/json.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "state_files.h"
#include "temp_directory.h"

namespace kelvo::app_updater {
namespace {

using kelvo::testing::TempDir;
using kelvo::testing::write_file;

// An updater driven by its public fields: a test sets what the service offers or how a step fails,
// and afterwards reads the recorded calls. Calls are recorded before any failure is answered, so
// failed attempts count too.
class FakeUpdater final : public Updater {
 public:
  std::string current = "1.0.0";
  std::optional<std::string> offered;          // the release the service names
  std::optional<std::string> check_failure;    // the check fails with this
  std::optional<std::string> install_failure;  // the install fails with this
  bool gated = false;                          // installs wait for open_gate()
  std::vector<Headers> checks;
  std::vector<FoundUpdate> downloads;
  // Empty until a gated install is waiting; calling it lets that install go on.
  host::Completion<bool> gate;

  std::string current_version() const override { return current; }

  UpdateResult<std::optional<FoundUpdate>> check(
      Headers headers, std::function<bool(std::string_view, std::string_view)> rule) override {
    checks.push_back(headers);
    if (check_failure) co_return Unexpected(*check_failure);
    // The rule comes from the code under test and decides here, as in a real updater, whether the
    // offered release counts. A refused release looks the same as none at all.
    if (!offered || !rule(current, *offered)) co_return std::optional<FoundUpdate>();
    // The update carries the headers of the check that found it, so a test can tell whether the
    // download was given the same ones or a reduced set.
    co_return std::optional<FoundUpdate>(FoundUpdate{*offered, "https://x/b", "sig", headers});
  }

  UpdateResult<void> download_and_install(FoundUpdate update) override {
    downloads.push_back(update);
    if (gated) {
      // The coroutine is suspended here with its completion kept in gate. The download is already
      // recorded by then, so a test sees it begun but not finished.
      auto waiting =
          host::await_callback<bool>([this](host::Completion<bool> done) { gate = done; });
      co_await std::move(waiting);
    }
    if (install_failure) co_return Unexpected(*install_failure);
    co_return Expected<void, std::string>();
  }
};

template <class T>
T wait(boost::asio::awaitable<T> task) {
  // Runs the task on a context of its own until no work is left, then hands back its result or
  // rethrows its exception. Only for tasks that finish by themselves: a gated install would leave
  // the future without a value, so the test for that drives its own context.
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

class Check : public ::testing::Test {
 protected:
  Check() {
    updater_ = std::make_shared<FakeUpdater>();
    state_ = std::make_shared<AppUpdaterState>();
    stores_ = std::make_shared<host::StorePlugin>(dir_.path());
  }

  // Builds a new context per call over the fixture's shared state, stores, directory and updater,
  // so consecutive checks see what earlier ones left behind. The callbacks capture the fixture and
  // read today_ when called, so a test can change the date between checks. The clock is not set
  // here; the idle restart test adds its own.
  UpdaterContext context() {
    UpdaterContext context;
    context.emit = [this](std::string_view event, kelvo::Json payload) {
      // An event is kept as its name, a space and the payload's JSON, so one without data ends in
      // "null".
      events_.push_back(std::string(event) + " " + payload.dump());
    };
    context.stores = stores_;
    context.data_dir = dir_.path();
    context.state = state_;
    context.updater = updater_;
    context.os_version = "12";
    context.today = [this] { return today_; };
    return context;
  }

  std::optional<std::string> pending() const {
    auto held = state_->pending.get();
    // Two layers can be empty, the result of get() and the update inside it; either one means that
    // nothing is pending.
    return held && *held ? std::optional((*held)->version) : std::nullopt;
  }

  // Keeps the headers in the order they were sent, so comparing the list checks that order as
  // well.
  static std::vector<std::string> names(const Headers& headers) {
    std::vector<std::string> out;
    for (const auto& [name, value] : headers) out.push_back(name + "=" + value);
    return out;
  }

  TempDir dir_;
  std::shared_ptr<FakeUpdater> updater_;
  std::shared_ptr<AppUpdaterState> state_;
  std::shared_ptr<host::StorePlugin> stores_;
  std::vector<std::string> events_;
  std::string today_ = "2026-12-17";
};

// A verified install has to leave three traces that agree: the pending update in memory, the
// sentinel on disk and the installed version. The event list is compared whole, so an extra or
// misplaced event fails too.
TEST_F(Check, AnUpdateIsAnnouncedDownloadedOnceVerifiedAndOnlyThenReady) {
  updater_->offered = "1.1.0";
  const auto outcome = wait(check_and_maybe_download(context(), "stable"));
  EXPECT_EQ(outcome.kind, CheckOutcome::Kind::Handled);
  EXPECT_EQ(outcome.text, "1.1.0");
  EXPECT_EQ(events_,
            (std::vector<std::string>{"kelvo:app-update:checking null",
                                      R"(kelvo:app-update:downloading {"version":"1.1.0"})",
                                      R"(kelvo:app-update:ready {"version":"1.1.0"})"}));
  EXPECT_EQ(pending(), "1.1.0");
  EXPECT_EQ(read_sentinel(dir_.path())->version, "1.1.0");
  ASSERT_EQ(updater_->downloads.size(), 1u);
  // The download carries only the channel and the system's version.
  EXPECT_EQ(names(updater_->downloads[0].headers),
            (std::vector<std::string>{"X-Update-Channel=stable", "X-OS-Version=12"}));
  EXPECT_EQ(state_->installed_version(), "1.1.0");

  // Found again while it waits for the restart: ready at once, not downloaded again.
  events_.clear();
  // The updater still offers 1.1.0, which is now also the installed version, so the check counts
  // as handled while the number of downloads stays at one.
  EXPECT_EQ(wait(check_and_maybe_download(context(), "stable")).kind, CheckOutcome::Kind::Handled);
  EXPECT_EQ(updater_->downloads.size(), 1u);
  EXPECT_EQ(events_.back(), R"(kelvo:app-update:ready {"version":"1.1.0"})");
}

TEST_F(Check, AFailedInstallIsAFailureAndWithdrawsWhatItRecorded) {
  updater_->offered = "1.1.0";
  updater_->install_failure = "signature: the bundle does not match";
  const auto outcome = wait(check_and_maybe_download(context(), "stable"));
  EXPECT_EQ(outcome.kind, CheckOutcome::Kind::Failure);
  EXPECT_EQ(outcome.text, "signature: the bundle does not match");
  // The check itself ends on the downloading event and returns the error as its outcome;
  // announcing it is left to run_check further down.
  EXPECT_EQ(events_.back(), R"(kelvo:app-update:downloading {"version":"1.1.0"})");
  EXPECT_FALSE(pending());
  EXPECT_FALSE(read_sentinel(dir_.path()));
  EXPECT_FALSE(state_->installed_version());

  // The scheduled job says so; the manual check answers with the message.
  events_.clear();
  // Nothing was recorded as installed, so this check tries the install again and meets the same
  // failure.
  wait(run_check(context()));
  EXPECT_EQ(events_.back(),
            R"(kelvo:app-update:error {"message":"signature: the bundle does not match"})");
  EXPECT_EQ(wait(check_now(context())).error(), "signature: the bundle does not match");
}

// A marker header is dropped only after a check that succeeds. The first step fails, so the second
// repeats both markers; it succeeds, so the third sends neither. The fourth falls on a new day and
// brings back the daily marker alone, because the installation has been reported by then.
TEST_F(Check, TheDaysFirstCheckAndANewInstallationAreToldUntilACheckSucceeds) {
  struct Step {
    std::string today;
    bool fails;
    std::vector<std::string> headers;
  };
  // Taken while the directory is still empty and before the first check, which is expected to
  // carry X-First-Install-Check.
  snapshot_install_origin_in_dir(dir_.path());  // a clean machine
  const std::vector<Step> steps = {
      {"2026-12-17",
       true,
       {"X-Update-Channel=beta", "X-OS-Version=12", "X-First-Check-Today=1",
        "X-First-Install-Check=1"}},
      {"2026-12-17",
       false,
       {"X-Update-Channel=beta", "X-OS-Version=12", "X-First-Check-Today=1",
        "X-First-Install-Check=1"}},
      {"2026-12-17", false, {"X-Update-Channel=beta", "X-OS-Version=12"}},
      {"2026-12-18", false, {"X-Update-Channel=beta", "X-OS-Version=12", "X-First-Check-Today=1"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.today);
    today_ = step.today;
    if (step.fails) {
      updater_->check_failure = "update check failed: 503 Service Unavailable";
    } else {
      updater_->check_failure.reset();
    }
    const auto outcome = wait(check_and_maybe_download(context(), "beta"));
    EXPECT_EQ(outcome.kind,
              step.fails ? CheckOutcome::Kind::Failure : CheckOutcome::Kind::NoUpdate);
    // The last recorded check belongs to this step even when it failed, because the fake stores
    // the headers before it answers.
    EXPECT_EQ(names(updater_->checks.back()), step.headers);
  }
  // Compared as text, so the order of the keys and the lack of spaces matter too.
  EXPECT_EQ(kelvo::testing::read_file(dir_ / kDailyCheckFile),
            R"({"last_check_date":"2026-12-18","first_install_pending":false})");
}

// A line break inside a header value would start a second header. The value is refused after the
// checking event but before the updater is called, so checks stays empty.
TEST_F(Check, AHeaderValueThatCouldEndTheRequestFailsBeforeAnyRequest) {
  const auto outcome = wait(check_and_maybe_download(context(), "stable\r\nX-Evil: 1"));
  EXPECT_EQ(outcome.kind, CheckOutcome::Kind::Failure);
  EXPECT_EQ(outcome.text, "invalid header value for X-Update-Channel");
  EXPECT_TRUE(updater_->checks.empty());
  EXPECT_EQ(events_, (std::vector<std::string>{"kelvo:app-update:checking null"}));
}

TEST_F(Check, AutoCheckOffSkipsTheScheduledCheckButNotTheManualOne) {
  write_file(dir_ / "settings.dat",
             R"({"settings":{"updates":{"autoCheck":false,"channel":"beta"}}})");
  // With autoCheck off the scheduled check returns before its first event, so not even checking is
  // announced.
  wait(run_check(context()));
  EXPECT_TRUE(updater_->checks.empty());
  EXPECT_TRUE(events_.empty());
  // The manual check ignores autoCheck but still takes the channel from the same settings. Nothing
  // is offered, so it answers null and ends on the idle event.
  EXPECT_TRUE(wait(check_now(context()))->is_null());
  ASSERT_EQ(updater_->checks.size(), 1u);
  EXPECT_EQ(updater_->checks[0][0].second, "beta");
  EXPECT_EQ(events_.back(), "kelvo:app-update:idle null");
}

TEST_F(Check, AChecksMeetingAnInstallInFlightAwaitsItAndTakesItsOutcome) {
  updater_->offered = "1.1.0";
  updater_->gated = true;
  // Both checks share one context, so they take turns on this thread and the second can start
  // while the first is still installing. wait() would run one to its end before the other began.
  boost::asio::io_context io;
  auto first = boost::asio::co_spawn(io, check_and_maybe_download(context(), "stable"),
                                     boost::asio::use_future);
  auto second = boost::asio::co_spawn(io, check_and_maybe_download(context(), "stable"),
                                      boost::asio::use_future);
  while (!updater_->gate || updater_->checks.size() < 2) io.run_one();
  // At this point both checks have asked the updater and one install is held at the gate. Polling
  // runs whatever is ready, which lets the second check reach the install in flight before the
  // gate opens.
  io.poll();
  updater_->gate(true);
  io.run();
  EXPECT_EQ(first.get().kind, CheckOutcome::Kind::Handled);
  EXPECT_EQ(second.get().kind, CheckOutcome::Kind::Handled);
  // Two handled outcomes from one download show that the second check took over the result of the
  // first.
  EXPECT_EQ(updater_->downloads.size(), 1u);
}

TEST_F(Check, AtStartASentinelIsDeletedBeforeTheCheckAndWhatItInstallsStaysArmed) {
  // A sentinel with invalid JSON is none: nothing is checked or deleted.
  write_file(dir_ / kSentinelFile, "{");
  wait(apply_on_start(context()));
  EXPECT_TRUE(updater_->checks.empty());
  EXPECT_TRUE(std::filesystem::exists(dir_ / kSentinelFile));

  ASSERT_TRUE(write_sentinel(dir_.path(), "1.1.0"));
  updater_->offered = "1.1.0";
  // Starts as true, so the test also fails if the checking event does not come at all.
  bool sentinel_at_check = true;
  auto checking = context();
  auto emit = checking.emit;
  // Wraps the fixture's emit to look at the disk at the very moment the check is announced, then
  // passes the event on so that it is still recorded.
  checking.emit = [&](std::string_view event, kelvo::Json payload) {
    if (event == kCheckingEvent) sentinel_at_check = read_sentinel(dir_.path()).has_value();
    emit(event, std::move(payload));
  };
  wait(apply_on_start(checking));
  EXPECT_FALSE(sentinel_at_check);
  EXPECT_EQ(pending(), "1.1.0");  // installed by its own check: kept for the restart
  // The sentinel that was there before is gone by the time of the check, so this one was written
  // by the new install.
  EXPECT_TRUE(read_sentinel(dir_.path()));
}

// Both traces of an earlier install exist beforehand, a sentinel and a pending version in memory.
// The check fails, so neither may survive to trigger another restart.
TEST_F(Check, AtStartAFailingCheckClearsWhatWasPendingBefore) {
  ASSERT_TRUE(write_sentinel(dir_.path(), "1.1.0"));
  ASSERT_TRUE(state_->pending.with([](auto& held) { held = PendingUpdate{"1.0.5"}; }));
  updater_->check_failure = "update check failed: unreachable";
  wait(apply_on_start(context()));
  EXPECT_FALSE(pending());
  EXPECT_FALSE(read_sentinel(dir_.path()));
}

TEST_F(Check, TheIdleRestartRestartsAfterTwoHoursHiddenOnceAnInstallVerified) {
  auto clock = std::make_shared<kelvo::ManualClock>();
  host::ManagedState app;
  auto launcher = std::make_shared<app_state::AppState>(clock);
  app.manage(launcher);
  int restarts = 0;
  // Counts restarts where the application would relaunch itself.
  app.manage(std::make_shared<Relauncher>([&restarts] { ++restarts; }));
  app.manage(stores_);
  auto idle = context();
  idle.clock = clock;
  // Marks an interaction first and then moves the clock, so the idle time equals the argument
  // whatever earlier calls added.
  const auto run_at = [&](std::chrono::seconds since_interaction) {
    launcher->mark_interaction();
    clock->advance(since_interaction);
    idle_restart(app, idle);
  };

  run_at(std::chrono::seconds(7200));
  EXPECT_EQ(restarts, 0);  // nothing installed yet
  // The install goes through another context, but both hold the same state_, so the idle check
  // sees the pending update.
  updater_->offered = "1.1.0";
  ASSERT_EQ(wait(check_and_maybe_download(context(), "stable")).kind, CheckOutcome::Kind::Handled);
  // One second short of the two hours.
  run_at(std::chrono::seconds(7199));
  EXPECT_EQ(restarts, 0);
  launcher->launcher_visible = true;
  run_at(std::chrono::seconds(7200));
  EXPECT_EQ(restarts, 0);
  launcher->launcher_visible = false;
  run_at(std::chrono::seconds(7200));
  EXPECT_EQ(restarts, 1);
  write_file(dir_ / "settings.dat", R"({"settings":{"updates":{"autoCheck":false}}})");
  // The rewritten settings are read through a new store, and a new application state is built to
  // hold it. The update is still pending, the launcher hidden and three hours have passed, so
  // autoCheck is the one condition that prevents a second restart.
  stores_ = std::make_shared<host::StorePlugin>(dir_.path());
  host::ManagedState off;
  off.manage(launcher);
  off.manage(std::make_shared<Relauncher>([&restarts] { ++restarts; }));
  off.manage(stores_);
  launcher->mark_interaction();
  clock->advance(std::chrono::hours(3));
  idle_restart(off, idle);
  EXPECT_EQ(restarts, 1);
}

// On the channel named exactly "stable", a pre-release gives way even to a lower stable version:
// 1.1.0 replaces 1.2.0-beta.1. On "beta", or on "Stable" with a capital, it does not.
TEST(VersionRule, HigherVersionsAndStableOverAPreRelease) {
  struct Case {
    const char* channel;
    const char* current;
    const char* remote;
    bool taken;
  };
  // Build numbers count, so +2 beats +1. Numeric parts compare as numbers, which puts beta.11
  // above beta.2, and rank below words, which puts alpha.beta above alpha.1. A remote version that
  // is incomplete (1.2) or has a leading zero (01.2.3) is refused, although it would be higher.
  for (const auto& c :
       {Case{"stable", "1.2.0-beta.1", "1.1.0", true}, Case{"beta", "1.2.0-beta.1", "1.1.0", false},
        Case{"Stable", "1.2.0-beta.1", "1.1.0", false},
        Case{"stable", "1.2.0", "1.2.0-rc.1", false}, Case{"beta", "1.2.0", "1.2.0-rc.1", false},
        Case{"stable", "1.2.0+1", "1.2.0+2", true}, Case{"stable", "1.2.0+2", "1.2.0+1", false},
        Case{"stable", "0.3.0-beta.2", "0.2.9", true},
        Case{"beta", "1.0.0-alpha", "1.0.0-alpha.1", true},
        Case{"beta", "1.0.0-alpha.beta", "1.0.0-alpha.1", false},
        Case{"beta", "1.0.0-beta.11", "1.0.0-beta.2", false},
        Case{"stable", "1.0.0", "1.0.0", false}, Case{"stable", "1.0.0", "1.2", false},
        Case{"stable", "1.0.0", "01.2.3", false}}) {
    EXPECT_EQ(version_rule(c.channel, c.current, c.remote), c.taken)
        << c.channel << " " << c.current << " " << c.remote;
  }
}

// Versions are compared as text, so "1.0" and "1.0.0" differ. A missing first value answers no,
// while an empty one answers yes, even against another empty string.
TEST(WhatsNew, AnswersByteForByte) {
  EXPECT_FALSE(should_show_whats_new(std::nullopt, "1.0.0"));
  EXPECT_FALSE(should_show_whats_new("1.0.0", "1.0.0"));
  EXPECT_TRUE(should_show_whats_new("1.0.0", "1.0.1"));
  EXPECT_TRUE(should_show_whats_new("", "1.0.0"));
  EXPECT_TRUE(should_show_whats_new("", ""));
  EXPECT_TRUE(should_show_whats_new("1.0", "1.0.0"));
}

TEST(IdleRestart, OnlyAfterTwoHoursHiddenWithAVerifiedInstallAndNoShellProcess) {
  using Seconds = std::chrono::duration<double>;
  // Meets the conditions with the idle time exactly on the limit, so 7200 seconds is already
  // enough.
  const IdleInputs ready{true, true, false, Seconds(7200), false};
  EXPECT_TRUE(should_restart_when_idle(ready));
  // Changes one input on a fresh copy of the ready set, so a refusal can only come from that
  // input.
  auto with = [&](auto change) {
    IdleInputs inputs = ready;
    change(inputs);
    return should_restart_when_idle(inputs);
  };
  EXPECT_FALSE(with([](IdleInputs& i) { i.idle = Seconds(7199.9); }));
  EXPECT_FALSE(with([](IdleInputs& i) { i.launcher_visible = true; }));
  EXPECT_FALSE(with([](IdleInputs& i) { i.shell_processes = true; }));
  EXPECT_FALSE(with([](IdleInputs& i) { i.pending = false; }));
  EXPECT_FALSE(with([](IdleInputs& i) { i.auto_check = false; }));
  // An idle time that is not known does not count as a long one.
  EXPECT_FALSE(with([](IdleInputs& i) { i.idle.reset(); }));
}

}  // namespace
}  // namespace kelvo::app_updater
