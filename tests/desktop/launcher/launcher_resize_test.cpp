// The resize protocol on one in-memory launcher window: the compositor is
// committed and the main thread's later turns are run by hand.

#include "kelvo/launcher/launcher_resize.h"

#include <gtest/gtest.h>

#include <deque>

#include "kelvo/host/commit_loop.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"

namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;

// Fixture with one 750 x 300 window whose commits, timers and posted turns move only when a test
// moves them. That makes every stage of a resize visible: frame changed, mask set, mask lifted,
// frame settled.
class LauncherResizeTest : public ::testing::Test {
 protected:
  LauncherResizeTest() {
    host::WindowConfig config;
    config.label = "main";
    config.size = {750, 300};
    window = windows.create(config).value();
    // Frames are measured from the bottom left, so the window spans 500 to 800 vertically. A
    // resize has to move y as well as the height to keep the top at 800.
    window->set_frame({100, 500, 750, 300});
    resize->pin_launcher_webview(*window);
  }

  // Runs the main thread's later turns, including those they post.
  void run_turns() {
    while (!turns.empty()) {
      // Moved out and popped before the call, since a turn may append further turns to the same
      // queue.
      auto turn = std::move(turns.front());
      turns.pop_front();
      turn();
    }
  }
  // One compositor commit, then the turns it posted.
  void commit() {
    windows.commits().commit();
    run_turns();
  }
  double top() const { return window->frame().y + window->frame().height; }
  double frame_height() const { return window->frame().height; }
  // Empty when nothing is cropped. Otherwise the rectangle is the part of the window that stays
  // visible, in the window's own coordinates.
  std::optional<host::WindowRect> mask() const { return window->native().crop_mask; }

  ManualClock clock;
  std::shared_ptr<host::ManualTimerService> timers =
      std::make_shared<host::ManualTimerService>(clock);
  host::WindowRegistry windows;
  std::deque<std::function<void()>> turns;
  // Declared after windows, turns and timers because members are initialised in order and its
  // initialiser uses the registry's commit loop and the timer service.
  std::shared_ptr<LauncherResize> resize = std::make_shared<LauncherResize>(
      windows.commits(), [this](std::function<void()> work) { turns.push_back(std::move(work)); },
      timers, false);
  std::shared_ptr<host::Window> window;
};

TEST_F(LauncherResizeTest, AGrowWaitingForPaintKeepsTheOldViewUntilThePaintedCommit) {
  resize->set_launcher_window_height(window, ResizeTiming::AfterPaint, 420);
  EXPECT_EQ(frame_height(), 420);
  EXPECT_EQ(top(), 800) << "the top edge stays put";
  // The frame is already 420 tall but only the upper 300 points show: 420 - 300 = 120 points at
  // the bottom are hidden. The 480-point web view is top-aligned in the same way, at y = 420 - 480
  // = -60.
  EXPECT_EQ(mask(), (host::WindowRect{0, 120, 750, 300}));
  EXPECT_EQ(resize->crop_height(), 300);
  // The web view keeps its full height and moves to stay top-aligned.
  EXPECT_EQ(host::find_subview(window->native(), false)->frame,
            (host::WindowRect{0, -60, 750, 480}));

  // Confirmation arms the sentinel but does not lift the mask. That takes a commit that follows a
  // real paint, so the unpainted commit below leaves the crop in place.
  resize->confirm_launcher_paint(true);
  run_turns();
  commit();  // the page has not painted yet
  EXPECT_EQ(mask(), (host::WindowRect{0, 120, 750, 300}));
  EXPECT_TRUE(resize->sentinel_armed());

  window->paint();
  commit();
  EXPECT_FALSE(mask());
  EXPECT_EQ(frame_height(), 420);
  EXPECT_FALSE(resize->sentinel_armed());
  EXPECT_TRUE(turns.empty()) << "a grow needs no settling";
  const auto generation = resize->generation();
  // Reaches the watchdog's delay. Forcing a height raises the generation, so an unchanged number
  // shows that the watchdog left the window alone.
  timers->advance(250ms);
  run_turns();
  EXPECT_EQ(resize->generation(), generation) << "the safety net found it shown";
}

TEST_F(LauncherResizeTest, AShrinkCropsInThePaintedCommitAndSettlesOneTurnLater) {
  resize->request(window, ResizeTiming::Immediate, 420);
  // A shrink works the other way round from a grow: the window stays 420 tall and uncropped, so
  // the old content remains whole until the smaller page is painted.
  resize->request(window, ResizeTiming::AfterPaint, 300);
  EXPECT_EQ(frame_height(), 420);
  EXPECT_FALSE(mask());

  resize->confirm_launcher_paint(true);
  run_turns();
  window->paint();
  // Commits directly instead of through commit(), which would also run the posted turns and hide
  // the stage between cropping and settling.
  windows.commits().commit();
  EXPECT_EQ(frame_height(), 420);
  // The visible part is already 300 points while the frame is still 420. The next turn shrinks the
  // frame to match and drops the mask, so the visible area does not change twice.
  EXPECT_EQ(mask(), (host::WindowRect{0, 120, 750, 300}));
  run_turns();
  EXPECT_EQ(frame_height(), 300);
  EXPECT_FALSE(mask());
  EXPECT_EQ(top(), 800);
}

TEST_F(LauncherResizeTest, ANewerRequestSupersedesAndTheWatchdogForcesAnUnshownOne) {
  resize->set_launcher_window_height(window, ResizeTiming::AfterPaint, 420);
  timers->advance(100ms);
  resize->set_launcher_window_height(window, ResizeTiming::AfterPaint, 360);
  const auto second = resize->generation();
  // At 100 + 150 = 250 ms the first request's watchdog is due, while the second, started at 100
  // ms, has until 350 ms. The first sees a newer generation and does nothing.
  timers->advance(150ms);
  run_turns();
  EXPECT_EQ(resize->generation(), second) << "the first watchdog found a newer request";
  EXPECT_EQ(frame_height(), 420);
  EXPECT_EQ(mask(), (host::WindowRect{0, 120, 750, 300}));

  // The page never confirms: the second watchdog shows 360 itself.
  timers->advance(100ms);
  run_turns();
  EXPECT_EQ(frame_height(), 360);
  EXPECT_FALSE(mask());
  // The forced resize takes a new generation of its own, which makes any work still waiting for
  // the 360 request stale.
  EXPECT_EQ(resize->generation(), second + 1);
}

TEST_F(LauncherResizeTest, TheWatchdogToleratesHalfAPoint) {
  // The window stands at 300 and the limit is inclusive: a difference of 0.5 either way counts as
  // already shown, while 0.6 forces the height.
  const std::pair<double, bool> cases[] = {{300.5, false}, {299.5, false}, {300.6, true}};
  for (const auto& [height, forced] : cases) {
    SCOPED_TRACE(height);
    const auto generation = resize->generation();
    resize->force_apply_resize_if_generation_matches(window, generation, height);
    EXPECT_EQ(resize->generation(), generation + (forced ? 1 : 0));
    EXPECT_EQ(frame_height(), forced ? height : 300);
    // Puts the window back to 300 for the next case. The request may change the generation, which
    // is why it is read afresh at the top of the loop.
    resize->request(window, ResizeTiming::Immediate, 300);
  }
}

TEST_F(LauncherResizeTest, TheSentinelGivesUpOnAPageThatNeverPaints) {
  resize->request(window, ResizeTiming::AfterPaint, 420);
  resize->confirm_launcher_paint(true);
  run_turns();
  int commits = 0;
  // The bound of 1000 ends the loop even if the sentinel never disarms. Every commit without a
  // paint uses up one round, so the count should equal kSentinelRounds.
  while (resize->sentinel_armed() && commits < 1000) {
    commit();
    ++commits;
  }
  EXPECT_EQ(commits, static_cast<int>(kSentinelRounds));
  EXPECT_EQ(mask(), (host::WindowRect{0, 120, 750, 300})) << "left to the watchdog";
}

TEST_F(LauncherResizeTest, NextCommitTimingAndItsShortcuts) {
  resize->request(window, ResizeTiming::NextCommit, 420);
  EXPECT_EQ(mask(), (host::WindowRect{0, 120, 750, 300}));
  // A commit is enough with this timing; no paint or confirmation is needed before the mask goes.
  commit();
  EXPECT_FALSE(mask());
  EXPECT_EQ(frame_height(), 420);

  // A refused registration presents at once.
  windows.commits().refuse_registrations(true);
  resize->request(window, ResizeTiming::NextCommit, 300);
  // The crop is applied inside the request, without waiting for a commit. Settling the frame from
  // 420 to 300 still takes a later turn, as with other shrinks.
  EXPECT_EQ(mask(), (host::WindowRect{0, 120, 750, 300}));
  run_turns();
  EXPECT_EQ(frame_height(), 300);
  windows.commits().refuse_registrations(false);

  // A parked panel is resized at once whatever the timing.
  auto panel = window->panel();
  panel.alpha = 0;
  window->set_panel(panel);
  // With alpha 0 nobody can see the panel, so there is nothing to crop or wait for and the frame
  // goes straight to 200. The empty result is also what a null window gives.
  EXPECT_EQ(resize->request(window, ResizeTiming::AfterPaint, 200), std::nullopt);
  EXPECT_EQ(frame_height(), 200);
  EXPECT_FALSE(mask());
  EXPECT_EQ(resize->request(nullptr, ResizeTiming::Immediate, 100), std::nullopt);
}

TEST_F(LauncherResizeTest, CancelMakesWaitingWorkStaleAndSettlesTheHiddenStrip) {
  resize->request(window, ResizeTiming::AfterPaint, 420);
  // The grow had already made the frame 420 with 120 points masked off. Cancelling returns the
  // frame to the 300 that was showing instead of completing the grow.
  resize->cancel(window);
  EXPECT_EQ(frame_height(), 300) << "no invisible strip is left to take clicks";
  EXPECT_FALSE(mask());
  // Confirmation, paint and commit would normally complete the grow. After the cancel they belong
  // to a stale request, so the height stays 300 and no sentinel remains armed.
  resize->confirm_launcher_paint(true);
  window->paint();
  commit();
  EXPECT_EQ(frame_height(), 300);
  EXPECT_FALSE(resize->sentinel_armed());
}

TEST(ResizeTimingTest, FlagsMapToTimings) {
  EXPECT_EQ(resize_timing(false, false), ResizeTiming::Immediate);
  EXPECT_EQ(resize_timing(true, false), ResizeTiming::NextCommit);
  EXPECT_EQ(resize_timing(false, true), ResizeTiming::AfterPaint);
  // Waiting for paint is the stronger condition and wins when both flags are set.
  EXPECT_EQ(resize_timing(true, true), ResizeTiming::AfterPaint);
}

}  // namespace
}  // namespace kelvo::launcher
