/*
 * Drives the HUD, a small window for short messages, with a hand-moved clock and an executor that
 * runs work inline. Each show stores the content under a new reveal number, places the window
 * fully transparent and sends the content to it as an event. The page answers with mark_shown,
 * which makes the window opaque if the number is still current; a watchdog timer does so when no
 * answer comes. A separate timer hides the window, and a later show replaces it.
 */
#include "kelvo/hud_window/hud_window.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "inline_executor.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/log.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/platform/display_list.h"

namespace kelvo::hud_window {
namespace {

using std::chrono::milliseconds;

class HudTest : public ::testing::Test {
 protected:
  HudTest() {
    host::WindowConfig config;
    config.label = "hud";
    config.url = "hud.html";
    config.visible = false;
    window = *windows.create(config);
    to_hud = events->subscribe_window("hud", [this](const std::string& e, const kelvo::Json& p) {
      if (e == kHudShowEvent) shown.push_back(p);
    });
    // Records whatever reaches the main window, so content sent to more than the HUD would show up
    // here.
    to_main = events->subscribe_window(
        "main", [this](const std::string& e, const kelvo::Json&) { main_events.push_back(e); });
    // The sink is shared by the whole process and captures this fixture, so the destructor has to
    // clear it before the members go away.
    kelvo::set_log_sink([this](const kelvo::LogRecord& r) {
      if (r.level == kelvo::LogLevel::Warn) warnings.push_back(r.message);
    });
  }
  ~HudTest() override { kelvo::set_log_sink({}); }

  double alpha() const { return window->panel().alpha; }

  ManualClock clock;
  std::shared_ptr<host::ManualTimerService> timers =
      std::make_shared<host::ManualTimerService>(clock);
  host::WindowRegistry windows;
  std::shared_ptr<platform::StaticDisplayList> displays = platform::StaticDisplayList::several();
  testing::InlineExecutor main_thread;
  std::shared_ptr<host::EventBus> events = std::make_shared<host::EventBus>();
  // Declared after the registry, displays, timers, executor and bus that it is given, so they
  // exist when it is built and outlive it.
  std::shared_ptr<HudState> hud =
      std::make_shared<HudState>(HudDependencies{windows, displays, timers, main_thread, events});
  std::shared_ptr<host::Window> window;
  host::EventSubscription to_hud, to_main;
  std::vector<kelvo::Json> shown;
  std::vector<std::string> main_events;
  std::vector<std::string> warnings;
};

TEST_F(HudTest, ShowPlacesTheHiddenHudTransparentAndSendsContentToItsWindowOnly) {
  EXPECT_FALSE(hud->current_state());
  ASSERT_TRUE(hud->show("Copied", 2000, false));
  // The position checked next follows from this size: (1440 - 360) / 2 = 540 centres it, and a top
  // edge at 740 leaves 900 - 740 - 80 = 80 points below it.
  EXPECT_EQ(window->size(), (host::WindowSize{360, 80}));
  // The primary display of 1440 x 900 points holds the pointer.
  EXPECT_EQ(window->position(), (host::WindowPosition{540, 740}));
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(alpha(), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].dump(), R"({"title":"Copied","spinning":false,"revealGen":1})");
  EXPECT_TRUE(main_events.empty());
  EXPECT_EQ(hud->current_state(), (HudContent{"Copied", false, 1}));

  displays->move_pointer_to(1);  // the display at scale 2, left of the primary
  ASSERT_TRUE(hud->show("Again", 2000, false));
  // That display begins at x = -1440, which puts the window at -900. The offsets 540 and 740 are
  // unchanged at scale 2, so they are points and not pixels.
  EXPECT_EQ(window->position(), (host::WindowPosition{-1440 + 540, 740}));
}

TEST_F(HudTest, OnlyTheLatestShowsAcknowledgementOrWatchdogReveals) {
  ASSERT_TRUE(hud->show("one", 5000, false));
  // Hides the window itself, without telling the HUD, so the second show starts from a hidden
  // window and has to be transparent again.
  window->hide();
  ASSERT_TRUE(hud->show("two", 5000, false));
  // This answers the first show, whose number is out of date, so the second message must stay
  // transparent until its own number 2 comes.
  hud->mark_shown(1);
  EXPECT_EQ(alpha(), 0);
  hud->mark_shown(2);
  EXPECT_EQ(alpha(), 1);
  // An answered show must not trigger the watchdog later; otherwise a warning would be logged
  // here.
  timers->advance(kRevealWatchdog);
  EXPECT_TRUE(warnings.empty());

  hud->hide();
  ASSERT_TRUE(hud->show("three", 5000, false));
  EXPECT_EQ(alpha(), 0);
  // No answer is given for "three", so the watchdog reveals it and logs one warning.
  timers->advance(kRevealWatchdog);
  EXPECT_EQ(alpha(), 1);
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "[hud] mark_shown echo missing after 250ms; revealing via watchdog"});
}

TEST_F(HudTest, AVisibleHudKeepsItsAlphaWhenTheContentChanges) {
  ASSERT_TRUE(hud->show("one", 5000, false));
  hud->mark_shown(1);
  // The window is already on screen, so it stays opaque without waiting for mark_shown(2); going
  // transparent in between would make it flicker.
  ASSERT_TRUE(hud->show("two", 5000, false));
  EXPECT_EQ(alpha(), 1);
}

TEST_F(HudTest, AutoHideTimersFollowTheLatestShow) {
  ASSERT_TRUE(hud->show("short", 100, false));
  // A duration of 0 means two things: a spinner stays until something else hides it, while the
  // plain "zero" message further down is hidden as soon as the timers run.
  ASSERT_TRUE(hud->show("spinner", 0, true));
  timers->advance(milliseconds(5000));
  EXPECT_TRUE(window->is_visible()) << "a spinner arms no timer and cancels the earlier one";

  ASSERT_TRUE(hud->show("done", 1000, false));
  // Stopping at 999 and then adding 1 pins the hiding to exactly 1000 milliseconds.
  timers->advance(milliseconds(999));
  EXPECT_TRUE(window->is_visible());
  timers->advance(milliseconds(1));
  EXPECT_FALSE(window->is_visible());

  ASSERT_TRUE(hud->show("cancelled", 1000, false));
  hud->hide();
  EXPECT_FALSE(window->is_visible());
  ASSERT_TRUE(hud->show("zero", 0, false));
  timers->advance(milliseconds(0));
  EXPECT_FALSE(window->is_visible());
  // Hiding the window does not clear the content, which can still be read afterwards.
  EXPECT_EQ(hud->current_state()->title, "zero");
}

TEST_F(HudTest, AShowWhoseEventFailsStillHidesOnItsOwnTimer) {
  // The byte FF is invalid in UTF-8, so the title cannot be sent as JSON. By then the window is
  // already visible, and its hide timer must run all the same or it would stay up for good.
  auto result = hud->show("bad \xff title", 1000, false);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("emit hud:show failed"), std::string::npos);
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(window->is_visible());
  timers->advance(milliseconds(1000));
  EXPECT_FALSE(window->is_visible());
}

TEST_F(HudTest, MissingWindowOrPointerDisplayIsNotFound) {
  // With the pointer on no display there is nowhere to place the window, so show fails before
  // making it visible, although the content and its reveal number are already stored.
  displays->move_pointer_to(std::nullopt);
  auto no_monitor = hud->show("x", 10, false);
  ASSERT_FALSE(no_monitor);
  EXPECT_EQ(no_monitor.error().message(), "Not found: active monitor");
  EXPECT_EQ(hud->current_state()->reveal_gen, 1u);  // the content is current all the same
  EXPECT_FALSE(window->is_visible());

  window->destroy();
  auto no_window = hud->show("x", 10, false);
  ASSERT_FALSE(no_window);
  EXPECT_EQ(no_window.error().message(), "Not found: hud window");
}

}  // namespace
}  // namespace kelvo::hud_window
