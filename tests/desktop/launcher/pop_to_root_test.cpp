/*
 * Follows the launcher from a hide to the next show and checks when the pop-to-root event is sent.
 * A hide is announced and stamped, and a timer is armed for the configured delay; the pop comes
 * from the timer or from a summon that finds the delay passed. Popping uses up the stamp, so a
 * later summon stays silent. Visibility, focus lock and stamp live in the shared AppState, and a
 * manual clock stands behind both the stamps and the timers.
 */
#include "kelvo/launcher/pop_to_root.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/clock.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

TEST(PopToRootDelayTest, ReadsTheSettingAndItsOlderForm) {
  struct Case {
    const char* general;  // the "general" group, or "" for none
    PopToRootDelay expected;
  };
  // restoreLastView counts when popToRootDelay is absent: false gives Immediately. A delay that is
  // present but null or unknown gives OneMinute, whatever restoreLastView says.
  const Case cases[] = {
      {"", PopToRootDelay::OneMinute},
      {R"({})", PopToRootDelay::OneMinute},
      {R"({"popToRootDelay": "immediately"})", PopToRootDelay::Immediately},
      {R"({"popToRootDelay": "10s"})", PopToRootDelay::TenSeconds},
      {R"({"popToRootDelay": "1m"})", PopToRootDelay::OneMinute},
      {R"({"popToRootDelay": "5m"})", PopToRootDelay::FiveMinutes},
      {R"({"popToRootDelay": "never"})", PopToRootDelay::Never},
      {R"({"popToRootDelay": "15s"})", PopToRootDelay::OneMinute},
      {R"({"popToRootDelay": "Never"})", PopToRootDelay::OneMinute},
      {R"({"popToRootDelay": 10})", PopToRootDelay::OneMinute},
      {R"({"popToRootDelay": "5m", "restoreLastView": false})", PopToRootDelay::FiveMinutes},
      {R"({"popToRootDelay": null, "restoreLastView": false})", PopToRootDelay::OneMinute},
      {R"({"restoreLastView": false})", PopToRootDelay::Immediately},
      {R"({"restoreLastView": true})", PopToRootDelay::OneMinute},
      {R"({"restoreLastView": "no"})", PopToRootDelay::OneMinute},
      {R"([1])", PopToRootDelay::OneMinute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.general);
    const json general = *c.general ? json::parse(c.general) : json();
    EXPECT_EQ(pop_to_root_delay_from(*c.general ? &general : nullptr), c.expected);
  }
}

class PopToRootTest : public ::testing::Test {
 protected:
  // Empties the list, so the next check sees just what was sent since.
  std::vector<std::string> take_events() { return std::exchange(events, {}); }

  // Hidden through a window event: stamped, then the bookkeeping.
  void hide() {
    state->launcher_visible = false;
    pop->on_launcher_hidden();
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<host::ManualTimerService> timers =
      std::make_shared<host::ManualTimerService>(*clock);
  std::shared_ptr<app_state::AppState> state = std::make_shared<app_state::AppState>(clock);
  // Read through the callback, so a test can change it between calls; a pending timer is brought
  // in line by arm().
  PopToRootDelay delay = PopToRootDelay::TenSeconds;
  std::vector<std::string> events;
  std::shared_ptr<PopToRoot> pop = std::make_shared<PopToRoot>(
      state, clock, timers, [this] { return delay; },
      [this](const std::string& event) { events.push_back(event); });
};

const std::vector<std::string> kHidden = {kLauncherDidHideEvent};
const std::vector<std::string> kPopped = {kPopToRootEvent};
const std::vector<std::string> kNone = {};

TEST_F(PopToRootTest, TheTimerPopsOnceTheDelayHasPassed) {
  hide();
  EXPECT_EQ(take_events(), kHidden);
  // One millisecond short gives nothing; the full 10 s counts as passed.
  timers->advance(10s - 1ms);
  EXPECT_EQ(take_events(), kNone);
  timers->advance(1ms);
  EXPECT_EQ(take_events(), kPopped);
  pop->on_native_summon();
  EXPECT_EQ(take_events(), kNone) << "the stamp was taken by the timer";
}

TEST_F(PopToRootTest, ASummonBeforeTheDelayCancelsTheTimer) {
  hide();
  timers->advance(5s);
  pop->on_native_summon();
  timers->advance(10s);
  EXPECT_EQ(take_events(), kHidden);

  hide();  // a new count starts
  timers->advance(9s);
  EXPECT_EQ(take_events(), kHidden);
  timers->advance(1s);
  EXPECT_EQ(take_events(), kPopped);
}

TEST_F(PopToRootTest, AWallClockJumpCountsAtTheSummon) {
  delay = PopToRootDelay::OneMinute;
  hide();
  take_events();
  // The machine slept: the wall clock moved five minutes, the monotonic one did not.
  clock->set_wall(clock->wall_now() + 5min);
  // The timer sees no monotonic time and stays quiet, but the summon also compares wall time: 5
  // minutes against a delay of 1.
  pop->on_native_summon();
  EXPECT_EQ(take_events(), kPopped);
}

TEST_F(PopToRootTest, AWallClockGoingBackIsIgnored) {
  hide();
  take_events();
  clock->set_wall(clock->wall_now() - 1h);
  // After this the wall clock still reads 59 min 50 s before the hide, so the 10 monotonic seconds
  // must be enough alone.
  timers->advance(10s);
  EXPECT_EQ(take_events(), kPopped);
}

TEST_F(PopToRootTest, ImmediatelyAndNever) {
  delay = PopToRootDelay::Immediately;
  hide();
  EXPECT_EQ(take_events(), (std::vector<std::string>{kLauncherDidHideEvent, kPopToRootEvent}));
  pop->on_native_summon();
  EXPECT_EQ(take_events(), kNone);

  // Moves past the 250 ms window in which a second hide would be dropped as a repeat.
  clock->advance(1s);
  delay = PopToRootDelay::Never;
  hide();
  timers->advance(1h);
  pop->on_native_summon();
  EXPECT_EQ(take_events(), kHidden);
}

TEST_F(PopToRootTest, TwoHidesWithin250MillisecondsCountOnce) {
  hide();
  timers->advance(100ms);
  hide();
  EXPECT_EQ(take_events(), kHidden);
  timers->advance(10s);
  EXPECT_EQ(take_events(), kPopped);
  EXPECT_EQ(timers->pending_count(), 0u) << "one timer only";
}

TEST_F(PopToRootTest, AFocusLockedHideIsNotRecorded) {
  state->focus_lock = true;
  hide();
  timers->advance(1min);
  state->focus_lock = false;
  // A minute has passed and the lock is off, so a stamp left by the hide would pop here.
  pop->on_native_summon();
  EXPECT_EQ(take_events(), kNone);
}

TEST_F(PopToRootTest, AShowByThePageNeverPops) {
  hide();
  timers->advance(3s);
  state->launcher_visible = true;
  // Reporting the reveal drops the stamp as well as the timer; otherwise the summon a minute later
  // would find the delay passed.
  pop->on_launcher_revealed();
  timers->advance(1min);
  pop->on_native_summon();
  EXPECT_EQ(take_events(), kHidden);
}

TEST_F(PopToRootTest, TheTimerDoesNothingWhileTheLauncherIsVisible) {
  hide();
  state->launcher_visible = true;  // shown by a path that did not report
  // The timer still runs out, since nothing reported the show, so visibility has to be checked
  // when it fires.
  timers->advance(10s);
  EXPECT_EQ(take_events(), kHidden);
}

TEST_F(PopToRootTest, ChangingTheSettingReArmsFromTheSameHide) {
  delay = PopToRootDelay::FiveMinutes;
  hide();
  timers->advance(30s);
  delay = PopToRootDelay::TenSeconds;
  // The delay counts from the hide, not from arm(): 30 s have gone, more than 10, so the pop comes
  // at once.
  pop->arm();
  EXPECT_EQ(take_events(), (std::vector<std::string>{kLauncherDidHideEvent, kPopToRootEvent}));

  clock->advance(1s);
  delay = PopToRootDelay::FiveMinutes;
  hide();
  delay = PopToRootDelay::Never;
  pop->arm();
  timers->advance(10min);
  EXPECT_EQ(take_events(), kHidden) << "the pending timer was cancelled";
}

TEST_F(PopToRootTest, APoisonedStampStillAnnouncesTheHideButNeverPops) {
  // An exception inside with() poisons last_hide, so the following hide cannot leave a usable
  // stamp; its event is sent regardless.
  EXPECT_THROW((void)state->last_hide.with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  hide();
  timers->advance(1min);
  pop->on_native_summon();
  EXPECT_EQ(take_events(), kHidden);
}

}  // namespace
}  // namespace kelvo::launcher
